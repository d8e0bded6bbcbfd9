// The avatar loader: address resolution, the one-entry cache, the download and its limit, and
// the pixel rules, against the fake vault service with a decoder that only records its input.
#include "gui/app/AvatarLoader.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/File.h"
#include "platform/Path.h"
#include "platform/ReadOnlyFile.h"
#include "tests/support/FakeVaultService.h"
#include "tests/support/TempAppData.h"

namespace tsn {
namespace {

using test::FakeRoute;

TEST(AvatarAddress, Resolution) {
  struct Case {
    const char* url;
    const char* base;
    const char* want;  // nullptr: refused
  };
  const Case cases[] = {
      {"https://cdn.example/a.png?s=1", "http://127.0.0.1:8080/api", "https://cdn.example/a.png?s=1"},
      {"http://127.0.0.1/a.png", "https://h", "http://127.0.0.1/a.png"},
      {"/img/a.png", "https://h:8443/api", "https://h:8443/img/a.png"},
      {"img/a.png", "https://h:8443/api", "https://h:8443/img/a.png"},
      {"//other:81/a.png", "https://h:8443/api", "https://other:81/a.png"},
      {"a.png", "https://h", "https://h/a.png"},
      {"/a.png", "https://h/", "https://h/a.png"},
      {"HTTPS://x/a.png", "https://h", "https://h/HTTPS://x/a.png"},
      {"", "https://h", nullptr},
      {"a.png", "h/api", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " on " + c.base);
    const auto got = ResolveAvatarUrl(c.url, c.base);
    if (c.want == nullptr) {
      EXPECT_FALSE(got);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(AvatarPixels, ScaledSize) {
  struct Case {
    int w, h, wantW, wantH;
  };
  const Case cases[] = {
      {64, 64, 64, 64}, {128, 1, 128, 1},   {129, 1, 128, 1},  {300, 100, 128, 42},
      {1000, 500, 128, 64}, {1, 8192, 1, 128}, {100, 300, 42, 128},
  };
  for (const Case& c : cases) {
    const AvatarSize got = ScaledAvatarSize(c.w, c.h);
    EXPECT_EQ(got.width, c.wantW) << c.w << "x" << c.h;
    EXPECT_EQ(got.height, c.wantH) << c.w << "x" << c.h;
  }
}

TEST(AvatarPixels, TransparencyIsFlattenedOntoWhite) {
  std::vector<uint8_t> px = {
      10, 20, 30, 255,   // opaque: unchanged
      0, 0, 0, 0,        // fully transparent: white
      0, 0, 0, 0x80,     // half black: grey 127
      200, 100, 0, 0x40,  // (65025 - (255 - c) * 64) / 255
  };
  FlattenOntoWhite(px);
  EXPECT_EQ(px, (std::vector<uint8_t>{10, 20, 30, 255, 255, 255, 255, 255, 127, 127, 127, 255,
                                      241, 216, 191, 255}));
}

// Records what it was given; answers a 1 x 1 picture, or fails with "坏图" for "bad".
struct RecordingDecoder {
  std::vector<std::string> seen;
  AvatarDecodeFn Fn() {
    return [this](const std::vector<uint8_t>& bytes, AvatarImage& out, std::string& err) {
      seen.emplace_back(bytes.begin(), bytes.end());
      if (seen.back() == "bad") {
        err = "坏图";
        return false;
      }
      out.pixels = {1, 2, 3, 255};
      out.width = out.height = 1;
      return true;
    };
  }
};

class AvatarLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fake.Start()); }

  std::u16string CacheFile(const char16_t* name) const {
    return sys::JoinPath(sys::JoinPath(sys::JoinPath(appData.Root(), u"Tessarine"), u"avatar"),
                         name);
  }
  std::string Held(const char16_t* name) const {
    const auto bytes = sys::ReadWholeFile(CacheFile(name), 64u << 20);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<missing>";
  }
  bool Load(const std::string& url, std::string& err) {
    return LoadAvatar(url, fake.BaseUrl(), decoder.Fn(), image, err);
  }
  size_t Fetches() const { return fake.Requests(FakeRoute::File).size(); }

  test::TempAppData appData;
  test::FakeVaultService fake;
  RecordingDecoder decoder;
  AvatarImage image;
};

TEST_F(AvatarLoaderTest, DownloadsOnceThenServesTheCacheUntilTheAddressChanges) {
  fake.PutFile("/a.png", "AAAA");
  fake.PutFile("/b.png", "BB");
  std::string err;
  ASSERT_TRUE(Load("/a.png", err)) << err;
  EXPECT_EQ(image.width, 1);
  EXPECT_EQ(Held(u"avatar.url"), fake.BaseUrl() + "/a.png");
  EXPECT_EQ(Held(u"avatar.bin"), "AAAA");
  ASSERT_TRUE(Load("a.png", err)) << err;  // the same address, written relative
  EXPECT_EQ(Fetches(), 1u) << "the second call reads the cache";

  ASSERT_TRUE(Load("/b.png", err)) << err;
  EXPECT_EQ(Fetches(), 2u);
  EXPECT_EQ(Held(u"avatar.url"), fake.BaseUrl() + "/b.png");
  EXPECT_EQ(Held(u"avatar.bin"), "BB");
  EXPECT_EQ(decoder.seen, (std::vector<std::string>{"AAAA", "AAAA", "BB"}));
}

TEST_F(AvatarLoaderTest, AnUnusableCachedImageIsFetchedAgain) {
  fake.PutFile("/a.png", "AAAA");
  std::string err;
  ASSERT_TRUE(Load("/a.png", err)) << err;
  ASSERT_TRUE(sys::RemoveFile(CacheFile(u"avatar.bin")));
  ASSERT_TRUE(Load("/a.png", err)) << err;
  EXPECT_EQ(Fetches(), 2u) << "image missing";

  auto big = sys::File::Open(CacheFile(u"avatar.bin"), sys::kAccessWrite, sys::kShareNone,
                             sys::Disposition::kCreateAlways);
  ASSERT_TRUE(big);
  ASSERT_TRUE(big->SetEndOfFile(kAvatarMaxBytes + 1));
  big->Close();
  ASSERT_TRUE(Load("/a.png", err)) << err;
  EXPECT_EQ(Fetches(), 3u) << "image over the limit";
  EXPECT_EQ(Held(u"avatar.bin"), "AAAA");
}

// A server of its own, for answers the fake vault service does not give; stopped when it goes.
class LocalServer {
 public:
  explicit LocalServer(std::function<void(httplib::Server&)> routes) {
    routes(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ > 0) listener_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~LocalServer() {
    server_.stop();
    if (listener_.joinable()) listener_.join();
  }
  bool Ok() const { return port_ > 0; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread listener_;
};

// The address record goes before the image can change: were it rewritten only after the
// image, a crash between the two would leave the old address naming the new image, and the
// old address's user would be shown someone else's picture.
TEST_F(AvatarLoaderTest, TheOldAddressIsGoneBeforeANewImageArrives) {
  fake.PutFile("/a.png", "AAAA");
  std::string err;
  ASSERT_TRUE(Load("/a.png", err)) << err;
  std::string heldMeanwhile;  // read once the server's thread has ended
  std::string b;
  {
    LocalServer other([&](httplib::Server& server) {
      server.Get("/b.png", [&](const httplib::Request&, httplib::Response& res) {
        heldMeanwhile = Held(u"avatar.url");
        res.set_content("BB", "image/png");
      });
    });
    ASSERT_TRUE(other.Ok());
    b = other.Url("/b.png");
    ASSERT_TRUE(Load(b, err)) << err;
  }
  EXPECT_EQ(heldMeanwhile, "<missing>");
  EXPECT_EQ(Held(u"avatar.url"), b);
  EXPECT_EQ(Held(u"avatar.bin"), "BB");
}

TEST_F(AvatarLoaderTest, SizeLimit) {
  fake.PutFile("/max.png", std::string(kAvatarMaxBytes, 'm'));
  fake.PutFile("/over.png", std::string(kAvatarMaxBytes + 1, 'o'));
  std::string err;
  EXPECT_TRUE(Load("/max.png", err)) << err;
  EXPECT_EQ(decoder.seen.back().size(), kAvatarMaxBytes);
  const AvatarImage before = image;
  EXPECT_FALSE(Load("/over.png", err));
  EXPECT_EQ(err, "头像过大");
  EXPECT_EQ(decoder.seen.size(), 1u);
  EXPECT_EQ(image.pixels, before.pixels);
}

// A body without a length that goes on and on: the download ends soon after the limit instead
// of reading everything (or waiting for an end).
TEST_F(AvatarLoaderTest, AnEndlessBodyIsCutOffAtTheLimit) {
  constexpr uint64_t kServed = 256u << 20;
  std::atomic<uint64_t> sent{0};
  std::string err;
  bool ok = false;
  {
    LocalServer endless([&](httplib::Server& server) {
      server.Get("/endless.png", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("image/png", [&](size_t, httplib::DataSink& sink) {
          const std::string block(65536, 'e');
          while (sent < kServed) {
            if (!sink.write(block.data(), block.size())) return false;
            sent += block.size();
          }
          sink.done();
          return true;
        });
      });
    });
    ASSERT_TRUE(endless.Ok());
    ok = Load(endless.Url("/endless.png"), err);
  }
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, "头像过大");
  EXPECT_LT(sent.load(), kServed / 4) << "the transfer went on after the limit";
}

TEST_F(AvatarLoaderTest, RefusalsAndFailures) {
  fake.PutFile("/empty.png", "");
  fake.PutFile("/bad.png", "bad");
  struct Case {
    std::string url;
    std::string err;  // exact text; empty: only "not ok"
  };
  const Case cases[] = {
      {"", "头像 URL 非法"},
      {"https:///a.png", "头像地址无法解析"},
      {"http://example.com/a.png", "头像不允许走明文 http"},
      {"http://127.0.0.1:1/a.png", ""},  // nobody listens: the transport's own text
      {"/missing.png", "HTTP 404"},
      {"/empty.png", "HTTP 200"},
      {"/bad.png", "坏图"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string err;
    EXPECT_FALSE(Load(c.url, err));
    if (!c.err.empty()) EXPECT_EQ(err, c.err);
    else EXPECT_FALSE(err.empty());
  }
  EXPECT_EQ(image.width, 0) << "the caller's image is untouched";
  EXPECT_EQ(fake.Requests().size(), 3u) << "refused addresses make no request";
  // A file that is no picture stays cached as it was fetched.
  EXPECT_EQ(Held(u"avatar.bin"), "bad");
  EXPECT_EQ(Held(u"avatar.url"), fake.BaseUrl() + "/bad.png");
}

}  // namespace
}  // namespace tsn
