/*
 * Tests the push-frame helpers on frames built by the simulated peer: writing frame and item
 * headers, scanning a byte stream for whole frames, and reading an item header only when all of it
 * is present. ScanPushFrames reports the whole bytes, whole frames, an oversize flag and how many
 * bytes the next frame still needs.
 */
#include "coloc/channels/push_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/push_peer.h"

namespace {

using ozm::protocol::wjp::PushFrameScan;
using ozm::protocol::wjp::ScanPushFrames;
using sim::PushPeer;

TEST(PushFrameTest, HeaderWrittenForSendingMatchesTheWireLayout) {
  char header[10];
  ozm::protocol::wjp::WritePushFrameHeader(header, 0x01020304, 0x7F);
  // Multi-byte fields go low byte first: 0x01020304 becomes 04 03 02 01. In the item header, 9999
  // (0x270F) becomes 0F 27, count 2 becomes 02 00 and length 0x0102 becomes 02 01.
  EXPECT_EQ(std::string(header, 10), std::string("\x04\x03\x02\x01\x0A\x00\x01\x01\x7F\x00", 10));
  char item[6];
  ozm::protocol::wjp::WriteItemHeader(item, 9999, 2, 0x0102);
  EXPECT_EQ(std::string(item, 6), std::string("\x0F\x27\x02\x00\x02\x01", 6));
}

// Every prefix of a stream of three frames (bodies of 0, 7 and 31 bytes):
// whole frames are counted, and the follow-up asks for exactly the missing
// bytes once a header is in, for any byte before that.
TEST(PushFrameTest, SplitAtEveryByteCountsWholeFramesAndAsksForTheMissingBytes) {
  const std::vector<std::string> frames = {
      PushPeer::Frame(""),
      PushPeer::Frame(PushPeer::Item(5, 1, 1, "x")),
      PushPeer::Frame(PushPeer::FactorItem(R"({"headers":{"a":"bcdefg"}})")),
  };
  std::string stream;
  std::vector<size_t> ends;
  for (const std::string& frame : frames) {
    stream += frame;
    ends.push_back(stream.size());
  }
  ASSERT_EQ(frames[0].size(), 10u);
  for (size_t prefix = 0; prefix <= stream.size(); ++prefix) {
    SCOPED_TRACE(prefix);
    const PushFrameScan scan = ScanPushFrames(stream.data(), prefix);
    size_t whole = 0;
    size_t count = 0;
    while (count < ends.size() && ends[count] <= prefix) whole = ends[count++];
    EXPECT_EQ(scan.whole_bytes, whole);
    EXPECT_EQ(scan.whole_frames, count);
    EXPECT_FALSE(scan.oversize);
    const size_t rest = prefix - whole;
    // The second frame has a 7-byte body, so it is 17 bytes and ends at 27. A prefix of 22 leaves
    // rest 12, so more is 27 - 22 = 5. A prefix of 15 leaves rest 5, under the 10-byte header, so
    // more is -1.
    if (count == ends.size() || rest < 10) {
      EXPECT_EQ(scan.more, -1);
    } else {
      EXPECT_EQ(scan.more, static_cast<int32_t>(ends[count] - prefix));
    }
  }
}

TEST(PushFrameTest, LengthsBeyondTheLimitAreOversizeAndNeverWrap) {
  struct Case {
    uint32_t body_length;
    bool oversize;
  };
  // The limit covers the 10-byte header too, so a 32-bit sum would wrap and slip past it.
  const Case cases[] = {
      {(64u << 20) - 10, false},  // exactly 64 MiB with its header
      {(64u << 20) - 9, true},
      {0xFFFFFFF6u, true},  // 10 + this is 2^32: wraps to 0 in 32 bits
      {0xFFFFFFFFu, true},
  };
  const std::string good = PushPeer::Frame(PushPeer::HeartbeatItem());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body_length);
    sim::PushFrameOptions options;
    options.body_length = c.body_length;
    const std::string stream = good + PushPeer::Frame("", options);
    const PushFrameScan scan = ScanPushFrames(stream.data(), stream.size());
    // The oversize frame is never counted, but the good frame before it still is.
    EXPECT_EQ(scan.whole_bytes, good.size());
    EXPECT_EQ(scan.whole_frames, 1u);
    EXPECT_EQ(scan.oversize, c.oversize);
    if (!c.oversize) {
      EXPECT_EQ(scan.more, static_cast<int32_t>(c.body_length));
    }
  }
}

TEST(PushFrameTest, ItemHeaderIsReadOnlyWhenItFits) {
  const std::string body = PushPeer::Item(10000, 3, 113, "");
  ozm::protocol::ItemHeader header{};
  EXPECT_TRUE(ozm::protocol::wjp::ReadItemHeader(body.data(), body.size(), 0, &header));
  EXPECT_EQ(header.msg_type, 10000);
  EXPECT_EQ(header.msg_cnt, 3);
  EXPECT_EQ(header.msg_len, 113);
  // The payload length is count times record length: 3 × 113 = 339.
  EXPECT_EQ(ozm::protocol::wjp::ItemPayloadLength(header), 339u);
  // The body is only the 6-byte header, so 5 bytes, offset 1 (5 left) and offset 100 each fail.
  EXPECT_FALSE(ozm::protocol::wjp::ReadItemHeader(body.data(), 5, 0, &header));
  EXPECT_FALSE(ozm::protocol::wjp::ReadItemHeader(body.data(), body.size(), 1, &header));
  EXPECT_FALSE(ozm::protocol::wjp::ReadItemHeader(body.data(), body.size(), 100, &header));
}

}  // namespace
