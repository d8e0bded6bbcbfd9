// The self-update's decisions: when a check starts, what its answer stores and shows, the
// prompt's answers, and the preparation of a download.
#include "gui/app/UpdateFlow.h"
#include "platform/WinError.h"

#include <gtest/gtest.h>

#include <string>

#include "gui/app/UpdateStaging.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "tests/support/TempDir.h"

namespace tsn {
namespace {

// A fixed clock for every case, so schedule windows are measured from a known instant: "an hour
// ago" is kNow - 3600 and "a minute ago" is kNow - 60.
constexpr int64_t kNow = 1'800'000'000;

// Builds a release offer with a loopback http address on port 8080, a 64-character digest and a
// size of 1234. PrepareUpdateDownload's expectations read these back field by field; only the
// version and the force flag vary between callers.
UpdateInfo Release(std::string version = "5.1.0", bool force = false) {
  UpdateInfo info;
  info.version = std::move(version);
  info.url = "http://127.0.0.1:8080/pkg/Tessarine.zip?v=5";
  info.sha256 = std::string(64, 'a');
  info.fileSize = 1234;
  info.force = force;
  return info;
}

// Each case sets at most one obstacle against an otherwise fresh UpdatePrefs, so a refusal can be
// pinned to that cause. The manual rows show that the schedule and the wizard do not block a
// manual check, while a running check or an open earlier answer still does.
TEST(UpdateCheckAllowed, FollowsTheScheduleOnlyForAutomaticChecks) {
  UpdatePrefs fresh;
  UpdatePrefs answeredAnHourAgo;
  answeredAnHourAgo.lastCheck = kNow - 3600;
  UpdatePrefs failedAMinuteAgo;
  failedAMinuteAgo.lastFail = kNow - 60;
  UpdatePrefs off;
  off.autoCheck = false;
  struct Case {
    const char* name;
    bool manual, running, flowOpen, wizard;
    // Held by reference, so the cases array must not outlive the four UpdatePrefs declared above
    // it.
    const UpdatePrefs& prefs;
    bool allowed;
  } cases[] = {
      {"automatic, nothing against it", false, false, false, false, fresh, true},
      {"automatic with the wizard open", false, false, false, true, fresh, false},
      {"automatic within a day of an answer", false, false, false, false, answeredAnHourAgo, false},
      {"automatic within an hour of a failure", false, false, false, false, failedAMinuteAgo, false},
      {"automatic switched off", false, false, false, false, off, false},
      {"manual ignores schedule and wizard", true, false, false, true, answeredAnHourAgo, true},
      {"manual while a check runs", true, true, false, false, fresh, false},
      {"manual while an earlier answer is prompting or downloading", true, false, true, false,
       fresh, false},
  };
  // The case name is streamed into any failure message, so a broken row is named without a trace.
  for (const Case& c : cases) {
    EXPECT_EQ(UpdateCheckAllowed(c.manual, c.running, c.flowOpen, c.wizard, c.prefs, kNow),
              c.allowed)
        << c.name;
  }
}

// Every case starts from lastCheck 7 and lastFail 9, so whichever of the two becomes kNow shows
// which time the answer wrote.
TEST(DecideUpdateCheck, StoresTheTimeAndChoosesPromptOrBalloon) {
  struct Case {
    const char* name;
    int kind;
    bool manual;
    bool force;
    std::string skip;
    bool prompt;
    std::u16string balloon;
    bool failTime;  // lastFail written, else lastCheck
  } cases[] = {
      {"failed, manual", UpdateCheckMsg::kFailed, true, false, "", false, u"检查失败：API 地址非法",
       true},
      {"failed, automatic", UpdateCheckMsg::kFailed, false, false, "", false, u"", true},
      {"up to date, manual", UpdateCheckMsg::kUpToDate, true, false, "", false,
       u"已是最新版本（v5.0.7）", false},
      {"up to date, automatic", UpdateCheckMsg::kUpToDate, false, false, "", false, u"", false},
      {"newer, automatic", UpdateCheckMsg::kNewer, false, false, "", true, u"", false},
      {"skipped, automatic", UpdateCheckMsg::kNewer, false, false, "5.1.0", false, u"", false},
      {"skipped, manual", UpdateCheckMsg::kNewer, true, false, "5.1.0", true, u"", false},
      {"skipped but important", UpdateCheckMsg::kNewer, false, true, "5.1.0", true, u"", false},
      {"another version skipped", UpdateCheckMsg::kNewer, false, false, "5.1.0 ", true, u"",
       false},
  };
  for (const Case& c : cases) {
    // Labels every expectation in this iteration with the case name, since the loop checks five
    // values per row.
    SCOPED_TRACE(c.name);
    UpdatePrefs prefs;
    prefs.lastCheck = 7;
    prefs.lastFail = 9;
    prefs.skipVersion = c.skip;
    UpdateCheckMsg msg;
    msg.kind = c.kind;
    msg.manual = c.manual;
    // Only a failure's text is meant for the user. The "parser text" given to the other kinds must
    // never reach a balloon, and the empty expected balloons confirm that.
    msg.error = c.kind == UpdateCheckMsg::kFailed ? "API 地址非法" : "parser text";
    // info is filled only for kNewer, with version 5.1.0. A stored skip of "5.1.0" matches it
    // exactly, while "5.1.0 " with a trailing space counts as another version and still prompts.
    if (c.kind == UpdateCheckMsg::kNewer) msg.info = Release("5.1.0", c.force);
    const UpdateCheckOutcome out = DecideUpdateCheck(msg, prefs, kNow);
    EXPECT_EQ(out.prompt, c.prompt);
    EXPECT_EQ(out.balloon, c.balloon);
    // Exactly one time moves. For example, "failed, automatic" sets lastFail to kNow and leaves
    // lastCheck at 7, while "up to date" sets lastCheck to kNow and leaves lastFail at 9.
    EXPECT_EQ(prefs.lastFail, c.failTime ? kNow : 9);
    EXPECT_EQ(prefs.lastCheck, c.failTime ? 7 : kNow);
    EXPECT_EQ(prefs.skipVersion, c.skip) << "only the prompt's answer changes it";
  }
}

// Answers 0, 2 and 1 are tried in that order, so skipVersion is seen untouched after the first two
// before answer 1 overwrites it with the offered 5.2.0.
TEST(ApplyPromptAnswer, SkipStoresTheVersionLaterStoresNothing) {
  const UpdateInfo info = Release("5.2.0");
  UpdatePrefs prefs;
  prefs.skipVersion = "5.1.0";
  EXPECT_EQ(ApplyPromptAnswer(0, info, prefs), PromptFollowUp::kNothing);
  EXPECT_EQ(prefs.skipVersion, "5.1.0");
  EXPECT_EQ(ApplyPromptAnswer(2, info, prefs), PromptFollowUp::kDownload);
  EXPECT_EQ(prefs.skipVersion, "5.1.0");
  EXPECT_EQ(ApplyPromptAnswer(1, info, prefs), PromptFollowUp::kSaveSkip);
  EXPECT_EQ(prefs.skipVersion, "5.2.0");
}

TEST(PrepareUpdateDownload, MakesAFreshStagingFolderForATrustedAddress) {
  test::TempDir temp;
  UpdateDownloadJob job;
  // ASSERT stops the test here, because every later check reads fields of job that only a kReady
  // result fills.
  ASSERT_EQ(PrepareUpdateDownload(Release(), temp.Path(), kNow, job), DownloadPrep::kReady);
  // The URL is split into host, port, scheme and path; the query string stays part of the path,
  // and http yields https false.
  EXPECT_EQ(job.host, "127.0.0.1");
  EXPECT_EQ(job.port, 8080);
  EXPECT_FALSE(job.https);
  EXPECT_EQ(job.path, "/pkg/Tessarine.zip?v=5");
  EXPECT_EQ(job.sha256, std::string(64, 'a'));
  EXPECT_EQ(job.announcedSize, 1234u);
  // The cancel flag must exist and start cleared before any download runs with it.
  ASSERT_TRUE(job.cancel);
  EXPECT_FALSE(job.cancel->load());
  EXPECT_EQ(sys::LastPathSegment(job.packagePath), u"Tessarine-5.1.0-win64.zip");
  // The package sits in a staging folder directly inside the given temp folder, and that folder's
  // name carries kNow as its stamp.
  const std::u16string staging = sys::ParentPath(job.packagePath);
  EXPECT_EQ(sys::ParentPath(staging), temp.Path());
  EXPECT_EQ(StagingStamp(sys::LastPathSegment(staging)), kNow);

  // Same release, same folder and same second as the first call: only the random part of the
  // folder name can tell the two apart.
  UpdateDownloadJob second;
  ASSERT_EQ(PrepareUpdateDownload(Release(), temp.Path(), kNow, second), DownloadPrep::kReady);
  EXPECT_NE(sys::ParentPath(second.packagePath), staging)
      << "a second download in the same second gets a folder of its own";
}

TEST(PrepareUpdateDownload, RefusesWithTheTextsOfEachStep) {
  test::TempDir temp;
  // Each call changes one input from the good case, so each refusal is tied to a single cause.
  UpdateInfo untrusted = Release();
  untrusted.url = "http://example.com/p.zip";
  UpdateDownloadJob job;
  EXPECT_EQ(PrepareUpdateDownload(untrusted, temp.Path(), kNow, job), DownloadPrep::kUntrusted);
  EXPECT_EQ(DownloadPrepText(DownloadPrep::kUntrusted), u"升级包地址不受信任，已取消");
  EXPECT_EQ(PrepareUpdateDownload(Release(), std::nullopt, kNow, job), DownloadPrep::kNoTemp);
  // kNoTemp maps to an empty text, so this refusal is not shown to the user.
  EXPECT_EQ(DownloadPrepText(DownloadPrep::kNoTemp), u"") << "silent";
  // A temp folder that does not exist makes creating the staging folder fail.
  EXPECT_EQ(PrepareUpdateDownload(Release(), temp.Child(u"missing"), kNow, job),
            DownloadPrep::kNoFolder);
  EXPECT_EQ(DownloadPrepText(DownloadPrep::kNoFolder), u"无法创建下载目录");
}

TEST(HandOverFailureText, SaysWhatWentWrongInWords) {
  EXPECT_EQ(HandOverFailureText(HandOverResult::kStartFailed, 5),
            u"启动升级器失败：" + ToUtf16(sys::WinErrorText(5)));
  // The start failure is worded by the system's text for the code, not by a bare "错误 5" carrying
  // the number.
  EXPECT_EQ(HandOverFailureText(HandOverResult::kStartFailed, 5).find(u"错误 5"),
            std::u16string::npos);
  EXPECT_EQ(HandOverFailureText(HandOverResult::kStagingFailed, 0),
            u"暂存升级器失败（tessarine-cli.exe 缺失？）");
  // A missing install folder always yields a text, never an empty string.
  EXPECT_EQ(HandOverFailureText(HandOverResult::kNoFolder, 0), kNoInstallFolderText)
      << "never silent";
  EXPECT_EQ(HandOverFailureText(HandOverResult::kStarted, 0), u"");
  // A program that is no program: the system's words name it, with no placeholder left.
  const std::u16string program = u"C:\\t\\tessarine-cli.exe";
  // The third argument passes the program path, so the system's message for this code can be
  // filled in with it.
  const std::u16string badFormat = HandOverFailureText(HandOverResult::kStartFailed, 193, program);
  EXPECT_EQ(badFormat, u"启动升级器失败：" + ToUtf16(sys::WinErrorText(193, program)));
  // No "%" remains, which means any insertion point in the system text was filled.
  EXPECT_EQ(badFormat.find(u"%"), std::u16string::npos) << ToUtf8(badFormat);
#ifdef _WIN32
  // The program path is required inside the text only in Windows builds.
  EXPECT_NE(badFormat.find(program), std::u16string::npos) << ToUtf8(badFormat);
#endif
}

// The mount is stopped only once the hand-over is staged, and right before the applier starts;
// a failure either way is told.
TEST(UpdateInstall, TheMountStopsOnlyOnceTheHandOverIsReady) {
  // Each row pairs what staging returns with what starting returns, plus the expected trail of
  // step calls.
  const struct {
    HandOverResult staged, started;
    bool stops, ok;
    const char* calls;
  } cases[] = {
      {HandOverResult::kStaged, HandOverResult::kStarted, true, true, "stage stop start"},
      {HandOverResult::kStaged, HandOverResult::kStartFailed, true, false, "stage stop start"},
      {HandOverResult::kStagingFailed, HandOverResult::kStarted, false, false, "stage"},
      {HandOverResult::kNoFolder, HandOverResult::kStarted, false, false, "stage"},
  };
  for (const auto& k : cases) {
    std::string calls;
    UpdateInstallSteps steps;
    // stage sets the applier's program, and start checks it, which shows the same ProcessStart
    // passes from one step to the next.
    steps.stage = [&](sys::ProcessStart& applier) {
      calls += "stage";
      applier.program = u"cli";
      return k.staged;
    };
    // The position of " stop" in calls proves the mount stops after staging and before the start.
    steps.stopMount = [&] { calls += " stop"; };
    steps.start = [&](const sys::ProcessStart& applier, uint32_t& winErr) {
      calls += " start";
      EXPECT_EQ(applier.program, u"cli");
      // start always reports 5, so a kStartFailed outcome's text can be compared with
      // HandOverFailureText(kStartFailed, 5).
      winErr = 5;
      return k.started;
    };
    const UpdateInstallOutcome out = RunUpdateInstall(steps);
    // When staging fails (kStagingFailed or kNoFolder), the trail is just "stage": the mount keeps
    // running, and start is never tried even though it would succeed.
    EXPECT_EQ(calls, k.calls);
    EXPECT_EQ(out.mountStopped, k.stops) << k.calls;
    EXPECT_EQ(out.started, k.ok) << k.calls;
    // A failure text is present exactly when the applier did not start.
    EXPECT_EQ(out.failure.empty(), k.ok) << k.calls;
    if (k.started == HandOverResult::kStartFailed) {
      EXPECT_EQ(out.failure, HandOverFailureText(HandOverResult::kStartFailed, 5));
    }
  }
}

}  // namespace
}  // namespace tsn
