// The tray program's preference files: exact bytes written, what loads from hand-made files,
// the update schedule, and the temporary-file handling of a save.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "gui/dialogs/AppPrefs.h"
#include "gui/dialogs/UpdatePrefs.h"
#include "platform/Env.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "tests/support/ScopedFileFaults.h"
#include "tests/support/TempAppData.h"
#include "tests/support/TempDir.h"

namespace tsn {
namespace {

// Each test gets its own test::TempAppData member. The helpers address a preference file by its
// bare name, joined onto AppDataDir().
class PrefsFiles : public ::testing::Test {
 protected:
  // Clears both override paths so that a path set by one test cannot redirect the saves of the
  // next. An empty path means the default file in the app-data folder, as
  // OverridePathIsUsedWithItsTemporaryFile shows.
  void TearDown() override {
    UpdatePrefs::SetPathForTest(u"");
    AppPrefs::SetPathForTest(u"");
  }

  std::u16string PathOf(const std::u16string& name) const {
    return sys::JoinPath(AppDataDir(), name);
  }
  // ASSERT_TRUE inside a void helper only returns from the helper, so a failed write is reported
  // but the calling test keeps running.
  void Write(const std::u16string& name, const std::string& bytes) const {
    ASSERT_TRUE(test::WriteFileBytes(PathOf(name), bytes));
  }
  // Reads in binary so that newlines are compared byte for byte. A file that cannot be opened
  // gives nullopt, which keeps "missing" apart from "empty".
  std::optional<std::string> Read(const std::u16string& name) const {
    std::ifstream in(test::FsPath(PathOf(name)), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::u16string& name) const {
    return std::filesystem::exists(test::FsPath(PathOf(name)));
  }

  test::TempAppData appData;
};

// --- updateprefs.json ---

TEST_F(PrefsFiles, UpdatePrefsSaveWritesExactTextAndLoadsItBack) {
  // The expected text has one-space indentation and no trailing newline. The quote and backslash
  // are escaped, and the Chinese characters stay as raw UTF-8 bytes.
  UpdatePrefs prefs;
  prefs.autoCheck = false;
  prefs.lastCheck = 1700000000;
  prefs.lastFail = -5;
  prefs.skipVersion = "5.1.0-测试\"\\";
  prefs.Save();
  EXPECT_EQ(Read(u"updateprefs.json"),
            "{\n \"autoCheck\": false,\n \"lastCheck\": 1700000000,\n \"lastFail\": -5,\n"
            " \"skipVersion\": \"5.1.0-测试\\\"\\\\\"\n}");
  // A successful save leaves no temporary file behind.
  EXPECT_FALSE(Exists(u"updateprefs.json.tmp"));
  UpdatePrefs loaded;
  loaded.Load();
  EXPECT_FALSE(loaded.autoCheck);
  EXPECT_EQ(loaded.lastCheck, 1700000000);
  EXPECT_EQ(loaded.lastFail, -5);
  EXPECT_EQ(loaded.skipVersion, prefs.skipVersion);
}

// Fields are set to non-defaults before Load, so the expectations show that Load resets every
// field to its default: autoCheck true, both times 0, skipVersion empty. A file or value that
// cannot be used never keeps the earlier in-memory value.
TEST_F(PrefsFiles, UpdatePrefsLoadKeepsDefaultsForUnusableFilesAndValues) {
  // The cases are an empty file, a top-level array, trailing text, a trailing comma, and two
  // objects in which every member has the wrong type (string, fraction, bool, null, array).
  const std::string unusable[] = {
      "", "[]", "{\"autoCheck\": false} x", "{\"autoCheck\": false,}",
      R"({"autoCheck":"false","lastCheck":1.5,"lastFail":"7","skipVersion":5})",
      R"({"autoCheck":0,"lastCheck":true,"lastFail":null,"skipVersion":["5"]})"};
  for (const std::string& text : unusable) {
    SCOPED_TRACE(text);
    Write(u"updateprefs.json", text);
    UpdatePrefs prefs;
    prefs.autoCheck = false;
    prefs.lastCheck = 9;
    prefs.skipVersion = "old";
    prefs.Load();
    EXPECT_TRUE(prefs.autoCheck);
    EXPECT_EQ(prefs.lastCheck, 0);
    EXPECT_EQ(prefs.lastFail, 0);
    EXPECT_EQ(prefs.skipVersion, "");
  }
  // 18446744073709551615 is 2^64-1. It loads as -1, so an unsigned value past the int64 range
  // wraps instead of being refused. The unknown member "other" is ignored.
  Write(u"updateprefs.json", R"({"lastCheck":18446744073709551615,"other":1})");
  UpdatePrefs wrapped;
  wrapped.Load();
  EXPECT_EQ(wrapped.lastCheck, -1);
}

// Read from the cases: checking is due once lastCheck is a full 86400 seconds old (86399 is not
// enough). A failure 600 seconds ago holds the check back, but one 7200 seconds ago does not. A
// lastCheck in the future is not due. Negative and extreme past values count as due; with
// INT64_MIN + 1, now minus the value would exceed the int64 range.
TEST_F(PrefsFiles, ShouldAutoCheckSchedule) {
  const int64_t now = 1800000000;
  struct Case {
    bool autoCheck;
    int64_t lastCheck;
    int64_t lastFail;
    bool expected;
  } cases[] = {
      {true, 0, 0, true},
      {false, 0, 0, false},
      {true, now - 3600, now - 600, false},
      {true, now - 2 * 86400, now - 600, false},
      {true, now - 2 * 86400, now - 7200, true},
      {true, now - 86399, 0, false},
      {true, now - 86400, 0, true},
      {true, 0, now - 3600, true},
      {true, now + 10, 0, false},  // a clock set back
      {true, -5, -5, true},
      {true, INT64_MIN + 1, INT64_MIN + 1, true},
  };
  for (const Case& c : cases) {
    UpdatePrefs prefs;
    prefs.autoCheck = c.autoCheck;
    prefs.lastCheck = c.lastCheck;
    prefs.lastFail = c.lastFail;
    EXPECT_EQ(prefs.ShouldAutoCheck(now), c.expected) << c.lastCheck << " " << c.lastFail;
  }
}

// Both types write to the override path and remove its ".tmp" sibling, and neither touches its
// default file. Clearing the AppPrefs override makes Load read the default file, which does not
// exist, so the letter falls back to 0. A save then writes an empty string for "no letter".
TEST_F(PrefsFiles, OverridePathIsUsedWithItsTemporaryFile) {
  test::TempDir other;
  const std::u16string path = other.Child(u"u.json");
  UpdatePrefs::SetPathForTest(path);
  UpdatePrefs prefs;
  prefs.Save();
  EXPECT_TRUE(std::filesystem::exists(test::FsPath(path)));
  EXPECT_FALSE(std::filesystem::exists(test::FsPath(path + u".tmp")));
  EXPECT_FALSE(Exists(u"updateprefs.json"));

  AppPrefs::SetPathForTest(other.Child(u"a.json"));
  AppPrefs app;
  app.SetPreferredDrive(u'q');
  app.Save();
  app.Load();
  EXPECT_EQ(app.preferredDrive, u'Q');
  EXPECT_FALSE(Exists(u"appprefs.json"));
  AppPrefs::SetPathForTest(u"");
  app.Load();
  EXPECT_EQ(app.preferredDrive, 0);
  app.Save();
  EXPECT_EQ(Read(u"appprefs.json"), "{\n \"preferredDrive\": \"\"\n}");
}

// A single write failure is armed inside the ScopedFileFaults block. The save fails, yet the
// earlier bytes survive untouched and no temporary file remains.
TEST_F(PrefsFiles, FailedWriteKeepsThePreviousFileAndLeavesNoTemporary) {
  Write(u"updateprefs.json", "{\"lastCheck\": 5}");
  {
    test::ScopedFileFaults faults;
    sys::FileFaultHooks().write.Arm(1);
    UpdatePrefs().Save();
  }
  EXPECT_EQ(Read(u"updateprefs.json"), "{\"lastCheck\": 5}");
  EXPECT_FALSE(Exists(u"updateprefs.json.tmp"));
}

// --- every preference file ---

// Each of the three files, loaded and saved through its own type.
struct PrefsKind {
  const char16_t* name;
  std::function<void()> load;
  // Takes an optional place for the failure reason. It must be called after load, because a save
  // depends on what that load could read.
  std::function<bool(std::u16string*)> save;  // after load
};

// The lambdas capture the three objects by reference, so the returned vector is usable only while
// app, update and dirs are alive.
std::vector<PrefsKind> AllPrefs(AppPrefs& app, UpdatePrefs& update, VaultDirPrefs& dirs) {
  return {{u"appprefs.json", [&] { app.Load(); }, [&](std::u16string* why) { return app.Save(why); }},
          {u"updateprefs.json", [&] { update.Load(); },
           [&](std::u16string* why) { return update.Save(why); }},
          {u"vaultdirs.json", [&] { dirs.Load(); },
           [&](std::u16string* why) { return dirs.Save(why); }}};
}

// A directory stands at the file's path, so load cannot read it. Save then refuses and names the
// path in its reason. The directory and its contents survive, and neither a ".tmp" nor a ".bad" is
// created.
TEST_F(PrefsFiles, AFileThatExistsButWasNotReadIsNeverWrittenOver) {
  AppPrefs app;
  UpdatePrefs update;
  VaultDirPrefs dirs;
  for (const PrefsKind& kind : AllPrefs(app, update, dirs)) {
    SCOPED_TRACE(ToUtf8(kind.name));
    // Something that exists at the path and cannot be read as a file.
    std::filesystem::create_directory(test::FsPath(PathOf(kind.name)));
    std::ofstream(test::FsPath(PathOf(kind.name)) / "inside") << "kept";
    kind.load();
    std::u16string why;
    EXPECT_FALSE(kind.save(&why));
    EXPECT_NE(why.find(PathOf(kind.name) + u" 存在但无法读取，为免丢失其中的设置未写入："),
              std::u16string::npos)
        << ToUtf8(why);
    EXPECT_TRUE(std::filesystem::exists(test::FsPath(PathOf(kind.name)) / "inside"));
    EXPECT_FALSE(Exists(std::u16string(kind.name) + u".tmp"));
    EXPECT_FALSE(Exists(std::u16string(kind.name) + u".bad"));
  }
}

// Load moves an unparsable file to "<name>.bad". The next save keeps that copy and writes a fresh
// file. Because the loop reuses the names, each new text's set-aside replaces the ".bad" left by
// the text before it.
TEST_F(PrefsFiles, AFileThatDoesNotParseIsSetAsideBeforeItIsWritten) {
  AppPrefs app;
  UpdatePrefs update;
  VaultDirPrefs dirs;
  for (const std::string& text : {std::string(""), std::string("[]"), std::string("{\"a\":")}) {
    for (const PrefsKind& kind : AllPrefs(app, update, dirs)) {
      SCOPED_TRACE(ToUtf8(kind.name) + " " + text);
      Write(kind.name, text);
      kind.load();
      EXPECT_EQ(Read(std::u16string(kind.name) + u".bad"), text);
      EXPECT_TRUE(kind.save(nullptr));
      EXPECT_EQ(Read(std::u16string(kind.name) + u".bad"), text) << "the save keeps it";
      EXPECT_NE(Read(kind.name), text);
    }
  }
  // A well-formed object with members of the wrong types is the file itself: not set aside.
  std::filesystem::remove(test::FsPath(PathOf(u"updateprefs.json.bad")));
  Write(u"updateprefs.json", R"({"autoCheck":"no"})");
  update.Load();
  EXPECT_FALSE(Exists(u"updateprefs.json.bad"));
}

// A flush failure must fail the save before the temporary file is moved over the real one. The
// reason starts with "写入 <path> 失败：" and contains no "winerr" text. A move failure also keeps the
// earlier file. With no fault left armed, the third save succeeds. The faults are reset for each
// kind when the loop body's ScopedFileFaults ends.
TEST_F(PrefsFiles, ASaveReachesTheDiskBeforeItsMoveOrLeavesThePreviousFile) {
  AppPrefs app;
  UpdatePrefs update;
  VaultDirPrefs dirs;
  const std::string kBefore = "{\"x\": 1}";
  for (const PrefsKind& kind : AllPrefs(app, update, dirs)) {
    SCOPED_TRACE(ToUtf8(kind.name));
    Write(kind.name, kBefore);
    kind.load();
    test::ScopedFileFaults faults;
    sys::FileFaultHooks().flush.Arm(1);
    std::u16string why;
    EXPECT_FALSE(kind.save(&why)) << "the flush failed";
    EXPECT_EQ(why.rfind(u"写入 " + PathOf(kind.name) + u" 失败：", 0), 0u) << ToUtf8(why);
    EXPECT_EQ(why.find(u"winerr"), std::u16string::npos) << "the system's words" << ToUtf8(why);
    EXPECT_EQ(Read(kind.name), kBefore);
    EXPECT_FALSE(Exists(std::u16string(kind.name) + u".tmp"));
    sys::FileFaultHooks().move.Arm(1);
    EXPECT_FALSE(kind.save(nullptr));
    EXPECT_EQ(Read(kind.name), kBefore);
    EXPECT_FALSE(Exists(std::u16string(kind.name) + u".tmp"));
    EXPECT_TRUE(kind.save(nullptr));
    EXPECT_NE(Read(kind.name), kBefore);
  }
}

// --- appprefs.json ---

TEST_F(PrefsFiles, AppPrefsLoadNormalisesTheLetter) {
  // Load upper-cases a lowercase letter and takes only the first character of a longer string
  // ("EF" gives E). "D", a digit, a full-width letter, a wrong type, a missing member, an array
  // and a broken object all give 0 and replace the preset G.
  const std::pair<std::string, char16_t> cases[] = {
      {R"({"preferredDrive":"e"})", u'E'},  {R"({"preferredDrive":"Z"})", u'Z'},
      {R"({"preferredDrive":"EF"})", u'E'}, {R"({"preferredDrive":"D"})", 0},
      {R"({"preferredDrive":"1"})", 0},     {R"({"preferredDrive":""})", 0},
      {R"({"preferredDrive":5})", 0},       {R"({"preferredDrive":["F"]})", 0},
      {R"({"other":"F"})", 0},              {R"(["F"])", 0},
      {R"({"preferredDrive":"F")", 0},      {R"({"preferredDrive":"Ｆ"})", 0},
  };
  for (const auto& [text, letter] : cases) {
    SCOPED_TRACE(text);
    Write(u"appprefs.json", text);
    AppPrefs prefs;
    prefs.preferredDrive = u'G';
    prefs.Load();
    EXPECT_EQ(prefs.preferredDrive, letter);
  }
}

// SetPreferredDrive applies the same rule: lowercase letters are upper-cased, while C, D, digits,
// '[', é and 0 clear the letter. A cleared letter is saved as an empty string.
TEST_F(PrefsFiles, SetPreferredDriveAndSave) {
  AppPrefs prefs;
  const std::pair<char16_t, char16_t> cases[] = {
      {u'z', u'Z'}, {u'e', u'E'}, {u'C', 0}, {u'D', 0}, {u'1', 0}, {0, 0}, {u'[', 0}, {u'é', 0}};
  for (const auto& [in, out] : cases) {
    prefs.SetPreferredDrive(in);
    EXPECT_EQ(prefs.preferredDrive, out) << static_cast<int>(in);
  }
  prefs.SetPreferredDrive(u'k');
  prefs.Save();
  EXPECT_EQ(Read(u"appprefs.json"), "{\n \"preferredDrive\": \"K\"\n}");
  prefs.SetPreferredDrive(u'C');
  prefs.Save();
  EXPECT_EQ(Read(u"appprefs.json"), "{\n \"preferredDrive\": \"\"\n}");
}

// --- vaultdirs.json ---

TEST_F(PrefsFiles, VaultDirsSaveWritesExactTextAndSurvivesALoad) {
  // Setting an empty folder removes the entry, so "v3" and "none" are not written. The members
  // come out ordered by identifier (v1 before v2, though v2 was set first). Backslash, quote and
  // tab are escaped, and an empty map saves as "{}" with no line breaks.
  VaultDirPrefs dirs;
  dirs.Set("v2", u"D:\\保险库\\工作");
  dirs.Set("v1", u"C:\\a \"b\"\t");
  dirs.Set("v3", u"X:\\y");
  dirs.Set("v3", u"");
  dirs.Set("none", u"");
  dirs.Save();
  EXPECT_EQ(Read(u"vaultdirs.json"),
            "{\n \"v1\": \"C:\\\\a \\\"b\\\"\\t\",\n \"v2\": \"D:\\\\保险库\\\\工作\"\n}");
  VaultDirPrefs loaded;
  loaded.Load();
  EXPECT_EQ(loaded.Get("v1"), u"C:\\a \"b\"\t");
  EXPECT_EQ(loaded.Get("v2"), u"D:\\保险库\\工作");
  EXPECT_EQ(loaded.Get("v3"), u"");

  VaultDirPrefs empty;
  empty.Save();
  EXPECT_EQ(Read(u"vaultdirs.json"), "{}");
}

TEST_F(PrefsFiles, VaultDirsLoadSkipsNonStringMembers) {
  // Non-string members (5, null) are dropped on load. The empty string "c" is kept and written
  // back, although Set with an empty folder would have removed it.
  Write(u"vaultdirs.json", R"({"a":"/x","b":5,"c":"","d":null})");
  VaultDirPrefs dirs;
  dirs.Load();
  EXPECT_EQ(dirs.Get("a"), u"/x");
  EXPECT_EQ(dirs.Get("b"), u"");
  EXPECT_EQ(dirs.Get("c"), u"");
  dirs.Save();
  EXPECT_EQ(Read(u"vaultdirs.json"), "{\n \"a\": \"/x\",\n \"c\": \"\"\n}");
}

TEST_F(PrefsFiles, UnparsableVaultDirsIsMovedAsideBeforeASave) {
  // The cases are a trailing comma, a trailing comment and a top-level array. Each is set aside on
  // load, so the later save writes only the entry set afterwards.
  const std::string broken[] = {"{\"a\":\"/x\",}", "{\"a\":\"/x\"} // note", "[\"/x\"]"};
  for (const std::string& text : broken) {
    SCOPED_TRACE(text);
    Write(u"vaultdirs.json", text);
    VaultDirPrefs dirs;
    dirs.Load();
    EXPECT_EQ(dirs.Get("a"), u"");
    EXPECT_EQ(Read(u"vaultdirs.json.bad"), text);
    dirs.Set("b", u"/y");
    dirs.Save();
    EXPECT_EQ(Read(u"vaultdirs.json.bad"), text);
    EXPECT_EQ(Read(u"vaultdirs.json"), "{\n \"b\": \"/y\"\n}");
  }
}

// The move is armed to fail during Load, so no ".bad" appears, and it is armed again so the save
// cannot set the file aside either: the unparsable file stays as it was. Once the faults end, the
// next save moves it aside first and then writes the new contents.
TEST_F(PrefsFiles, UnparsableVaultDirsIsNeverOverwrittenWhileItCannotBeMoved) {
  Write(u"vaultdirs.json", "not json");
  VaultDirPrefs dirs;
  {
    test::ScopedFileFaults faults;
    sys::FileFaultHooks().move.Arm(1);
    dirs.Load();
    EXPECT_FALSE(Exists(u"vaultdirs.json.bad"));
    sys::FileFaultHooks().move.Arm(1);
    dirs.Set("b", u"/y");
    dirs.Save();
    EXPECT_EQ(Read(u"vaultdirs.json"), "not json");
  }
  dirs.Save();
  EXPECT_EQ(Read(u"vaultdirs.json.bad"), "not json");
  EXPECT_EQ(Read(u"vaultdirs.json"), "{\n \"b\": \"/y\"\n}");
}

}  // namespace
}  // namespace tsn
