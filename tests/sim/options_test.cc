/*
 * Drives ParseOptions with argument lists and checks the Options it fills: port and rate bounds,
 * both the "--flag value" and "--flag=value" forms, the internet gateway with its CA output path,
 * the account defaults and overrides, and help. Each call gets a fresh Options and error string. A
 * false return must come with a non-empty error, and fields are compared only when parsing
 * succeeded as expected.
 */
#include "sim/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sim {
namespace {

TEST(OptionsTest, ReadsPortAndRate) {
  struct Case {
    std::vector<const char*> args;
    bool ok;
    uint16_t port;
    uint32_t rate;
  };
  // The largest values pass, 65535 for the uint16 port and 4294967295 for the uint32 rate. A port
  // of 65536, a sign, trailing letters, a flag with no value, an unknown flag and a bare word each
  // fail.
  const Case cases[] = {
      {{}, true, 0, 0},
      {{"--port", "12345"}, true, 12345, 0},
      {{"--port=7", "--rate=1000"}, true, 7, 1000},
      {{"--rate", "4294967295", "--port", "65535"}, true, 65535, 4294967295u},
      {{"--port", "65536"}, false, 0, 0},
      {{"--port", "-1"}, false, 0, 0},
      {{"--port", "12x"}, false, 0, 0},
      {{"--rate"}, false, 0, 0},
      {{"--bogus"}, false, 0, 0},
      {{"port"}, false, 0, 0},
  };
  for (const Case& c : cases) {
    // argv[0] is the program name, which the parser skips, so the case's arguments follow it.
    std::vector<const char*> argv = {"zyl-sim"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Options options;
    std::string error;
    bool ok = ParseOptions(static_cast<int>(argv.size()), argv.data(), &options, &error);
    // Labels a failure with the first real argument, or "(none)" for the empty list.
    SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(none)");
    EXPECT_EQ(ok, c.ok) << error;
    if (ok && c.ok) {
      EXPECT_EQ(options.port, c.port);
      EXPECT_EQ(options.rate, c.rate);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(OptionsTest, InternetGatewayAndItsCaFile) {
  const char* argv[] = {"zyl-sim", "--internet", "--ca-out", "/tmp/x/.ca.crt", "--rate=3"};
  Options options;
  std::string error;
  ASSERT_TRUE(ParseOptions(5, argv, &options, &error)) << error;
  EXPECT_TRUE(options.internet);
  EXPECT_EQ(options.ca_out, "/tmp/x/.ca.crt");
  EXPECT_EQ(options.rate, 3u);
  const char* missing[] = {"zyl-sim", "--internet", "--ca-out"};
  // --ca-out as the last argument has no value to take, so parsing must fail.
  EXPECT_FALSE(ParseOptions(3, missing, &options, &error));
}

TEST(OptionsTest, AccountDefaultsToTheDemoAndIsSettable) {
  Options defaults;
  EXPECT_EQ(defaults.user, "demo");
  EXPECT_EQ(defaults.password, "demo-password");
  const char* argv[] = {"zyl-sim", "--user", "alice", "--password=s3cret"};
  Options options;
  std::string error;
  ASSERT_TRUE(ParseOptions(4, argv, &options, &error)) << error;
  EXPECT_EQ(options.user, "alice");
  EXPECT_EQ(options.password, "s3cret");
}

TEST(OptionsTest, HelpIsRecognised) {
  const char* argv[] = {"zyl-sim", "--help"};
  Options options;
  std::string error;
  ASSERT_TRUE(ParseOptions(2, argv, &options, &error));
  EXPECT_TRUE(options.help);
}

}  // namespace
}  // namespace sim
