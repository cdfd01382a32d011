#include "coloc/ums/ums_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/json_nesting.h"
#include "sim/ums_peer.h"

namespace ozm::ums {
namespace {

// A whole frame offered one byte short at a time asks for exactly the bytes
// that complete it (38 while the body length is not there yet), never more.
TEST(UmsCodecTest, IncompleteFrameAsksForExactlyTheMissingBytes) {
  const std::string frame = sim::UmsPeer::Answer(0, "ok", "tok", R"({"AuthService":[]})");
  for (size_t k = 0; k < frame.size(); ++k) {
    SCOPED_TRACE(k);
    const FrameScan scan = ScanFrame(frame.data(), k);
    ASSERT_EQ(scan.status, FrameStatus::kIncomplete);
    EXPECT_EQ(k + scan.missing, k < kFrameHeaderSize ? kPayloadOffset : frame.size());
  }
  const std::string two = frame + sim::UmsPeer::Heartbeat();
  const FrameScan scan = ScanFrame(two.data(), two.size());
  ASSERT_EQ(scan.status, FrameStatus::kComplete);
  EXPECT_EQ(scan.frame_len, frame.size());
  EXPECT_EQ(scan.msg_type, 12);
}

// A broken header is refused from its first 32 bytes, without waiting for
// the body it claims.
TEST(UmsCodecTest, BrokenHeaderIsRefusedBeforeItsBody) {
  std::string head = sim::UmsPeer::Heartbeat().substr(0, kFrameHeaderSize);
  auto with_body_length = [&](uint32_t body) {
    std::string h = head;
    for (int i = 0; i < 4; ++i) h[kBodyLengthOffset + i] = static_cast<char>(body >> (8 * i));
    return h;
  };
  EXPECT_EQ(ScanFrame(with_body_length(70000).data(), kFrameHeaderSize).status,
            FrameStatus::kMalformed);
  EXPECT_EQ(ScanFrame(with_body_length((64u << 20) - 31).data(), kFrameHeaderSize).status,
            FrameStatus::kOversize);
  EXPECT_EQ(ScanFrame(with_body_length(0xFFFFFFFFu).data(), kFrameHeaderSize).status,
            FrameStatus::kOversize);
  // Exactly 64 MiB is not oversize, but msg_len cannot describe it.
  EXPECT_EQ(ScanFrame(with_body_length((64u << 20) - 32).data(), kFrameHeaderSize).status,
            FrameStatus::kMalformed);
}

TEST(UmsCodecTest, RequestJsonIsThePropertyTreeIndentedForm) {
  OBXAuthInfo auth{};
  std::strcpy(auth.version, "V4.2.0.230121-rc3.5-QOVU");
  auth.order_book_logon_type = 0;
  EXPECT_EQ(BuildRequestJson(auth),
            "{\n"
            "    \"Version\": \"V4.2.0.230121-rc3.5-QOVU\",\n"
            "    \"OrderBookLogonType\": \"0\",\n"
            "    \"EnableIOPV\": \"true\"\n"
            "}\n");
  auth.version[0] = '\0';
  auth.order_book_logon_type = 12;
  EXPECT_EQ(BuildRequestJson(auth),
            "{\n"
            "    \"OrderBookLogonType\": \"12\",\n"
            "    \"EnableIOPV\": \"true\"\n"
            "}\n");
  // A version filling its field has no NUL; it is read to the field's end.
  std::memset(auth.version, 'v', sizeof(auth.version));
  EXPECT_NE(BuildRequestJson(auth).find("\"" + std::string(256, 'v') + "\""), std::string::npos);
}

TEST(UmsCodecTest, ServiceInfoGivesStartIdAndWhetherTheLinkStays) {
  struct Case {
    const char* json;
    bool valid;
    uint64_t start_id;
    bool keeps_link;
  };
  // One level past the library's bound on JSON from a peer.
  const size_t too_deep = ozm::common::kMaxJsonNesting + 1;
  const std::string deep = std::string(too_deep, '[') + std::string(too_deep, ']');
  const std::vector<Case> cases = {
      {R"({"AuthService":[{"ChannelMode":"TCP"},{"ChannelMode":"QTCP"},{"ChannelMode":"RTCP"}]})",
       true, 0, false},
      {R"({"AuthService":[{"ChannelMode":"TCP"},{"ChannelMode":"FPGA"}]})", true, 0, true},
      {R"({"AuthService":[{"ChannelMode":"EXA"}]})", true, 0, true},
      {R"({"AuthService":[{"ChannelMode":"QLM"}]})", true, 0, true},
      {R"({"AuthService":[{"ChannelMode":"PCAP"}]})", true, 0, true},
      {R"({"AuthService":[{"ChannelMode":"RDMA"}]})", true, 0, true},
      {R"({"AuthService":[{"ChannelMode":"MDDP"}]})", true, 0, true},
      {R"({"AuthService":[{"ChannelMode":"fpga"},{"Name":"x"}]})", true, 0, false},
      {R"({"AuthService":[{"ChannelMode":{"FPGA":1}}]})", true, 0, false},
      {R"({"StartID":12345678901234567890,"AuthService":[]})", true, 12345678901234567890u, false},
      {R"({"StartID":"42"})", true, 42, false},
      {R"({"StartID":18446744073709551616})", true, 0, false},
      {R"({"StartID":-1})", true, 0, false},
      {R"({"StartID":1.5})", true, 0, false},
      {R"({"StartID":{"a":1}})", true, 0, false},
      {R"({"AuthService":[{"ChannelMode":"FPGA"})", false, 0, false},
      {"", false, 0, false},
      {deep.c_str(), false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const ServiceInfoFacts facts = ReadServiceInfo(c.json);
    EXPECT_EQ(facts.valid_json, c.valid);
    EXPECT_EQ(facts.start_id, c.start_id);
    EXPECT_EQ(facts.keeps_link, c.keeps_link);
  }
}

TEST(UmsCodecTest, AnswerTextsAreBoundedByTheirFields) {
  // Message and token fill their fields without a NUL; the service
  // information runs to the end of the item without one.
  std::string frame =
      sim::UmsPeer::Answer(-7, std::string(256, 'm'), std::string(128, 't'), "{\"a\":1}");
  frame.pop_back();  // the service information's NUL
  frame[26] = static_cast<char>(frame[26] - 1);
  frame[36] = static_cast<char>(frame[36] - 1);
  const FrameScan scan = ScanFrame(frame.data(), frame.size());
  ASSERT_EQ(scan.status, FrameStatus::kComplete);
  AuthAnswer answer;
  std::string problem;
  ASSERT_TRUE(DecodeAuthAnswer(frame.data(), scan.frame_len, &answer, &problem));
  EXPECT_EQ(answer.code, -7);
  EXPECT_EQ(answer.message, std::string(256, 'm'));
  EXPECT_EQ(answer.token, std::string(128, 't'));
  EXPECT_EQ(answer.service_info, "{\"a\":1}");
}

}  // namespace
}  // namespace ozm::ums
