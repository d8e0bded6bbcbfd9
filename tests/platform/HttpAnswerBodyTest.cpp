// The answer body's room: an announced length is taken once, so the bytes never move while they
// arrive; nothing passes the limit.
#include <gtest/gtest.h>

#include <string>

#include "platform/HttpTransport.h"
#include "platform/common/HttpAnswerBody.h"

namespace tsn::test {
namespace {

TEST(HttpAnswerBody, AnnouncedLengthIsTakenOnceAndTheLimitHolds) {
  std::string bytes;
  sys::HttpAnswerBody body(bytes);
  ASSERT_TRUE(body.Expect(100000));
  const char* const room = bytes.data();
  const std::string piece(1000, 'k');
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(body.Append(piece.data(), piece.size()));
  EXPECT_EQ(bytes.data(), room) << "no copy was made on the way";
  EXPECT_EQ(bytes.size(), 100000u);

  // Past the announced room it grows, up to the limit and not a byte beyond.
  ASSERT_TRUE(body.MakeRoom(sys::kHttpMaxAnswerBytes - bytes.size()));
  EXPECT_FALSE(body.MakeRoom(sys::kHttpMaxAnswerBytes - bytes.size() + 1));
  EXPECT_EQ(bytes, std::string(100000, 'k'));
  bytes.resize(sys::kHttpMaxAnswerBytes, 'k');
  EXPECT_FALSE(body.Append("x", 1));
  EXPECT_EQ(bytes.size(), sys::kHttpMaxAnswerBytes);

  body.Discard();
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(body.Expect(sys::kHttpMaxAnswerBytes + 1));
  EXPECT_TRUE(body.Expect(sys::kHttpMaxAnswerBytes));
}

}  // namespace
}  // namespace tsn::test
