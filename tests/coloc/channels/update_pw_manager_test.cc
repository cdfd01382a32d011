/*
 * Tests UpdatePWManager, which checks a password change against the login user name set by
 * SetLoginUsername. A change that passes goes to the installed callback, and UpdatePassWord
 * returns 0 or -100 from its answer. The fixture's callback counts calls, copies the request and
 * answers with answer_. TearDown clears the callback and login name, then checks that no captured
 * log line contains Secret, a word in each non-empty test password. A parameterised suite covers
 * each refusal and its single warning; other tests cover a missing login user, a missing, empty or
 * throwing callback, and ClearCallbacks waiting on a callback parked in Gate.
 */
#include "coloc/channels/update_pw_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include "coloc/channels/gate.h"
#include "coloc/core/log_capture.h"

namespace ozm::wjp {
namespace {

using ozm::protocol::wjp::WJPUpdatePassWordReq;

// Both passwords contain Secret, so TearDown can spot a password leaked into any log line by
// searching for that word.
constexpr char kLoginUser[] = "trader01";
constexpr char kOldPassword[] = "Old-Secret-1";
constexpr char kNewPassword[] = "New-Secret-2";

// Copies at most N bytes with no terminator; the caller's zeroed item supplies the NUL padding.
template <size_t N>
void Fill(char (&field)[N], const std::string& text) {
  std::memcpy(field, text.data(), std::min(text.size(), N));
}

UpdatePassWordItem Item(const std::string& user, const std::string& old_password,
                        const std::string& new_password) {
  UpdatePassWordItem item{};
  Fill(item.username, user);
  Fill(item.old_password, old_password);
  Fill(item.new_password, new_password);
  return item;
}

// Reads a field up to its first NUL, or all N bytes if it is full, so a text that fills the field
// is read without running past it.
template <size_t N>
std::string Text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// The push channel's side, faked: copies what it is asked to send and
// answers as configured.
class UpdatePWManagerTest : public testing::Test {
 protected:
  // Each test starts logged in as kLoginUser with a working callback. log_ is cleared after setup,
  // so only the test's own lines are checked.
  void SetUp() override {
    UpdatePWManager::SetLoginUsername(kLoginUser);
    UpdatePWManager::SetUpdatePassWordCb([this](const WJPUpdatePassWordReq* req) {
      ++calls_;
      sent_ = *req;
      return answer_;
    });
    log_.Clear();
  }
  void TearDown() override {
    UpdatePWManager::ClearCallbacks();
    UpdatePWManager::SetLoginUsername("");
    // No line may carry a password, whatever the outcome.
    for (const auto& line : log_.lines()) {
      EXPECT_EQ(line.text.find("Secret"), std::string::npos) << line.text;
      EXPECT_EQ(line.title.find("Secret"), std::string::npos) << line.title;
    }
  }

  // calls_ is atomic because in the gate test the callback runs on another thread. answer_ is what
  // the callback returns, and sent_ keeps the last request it was given.
  std::atomic<int> calls_{0};
  bool answer_ = true;
  WJPUpdatePassWordReq sent_{};
  coloc_test::ScopedLogCapture log_;
};

// An accepted change logs nothing. The identical item sent again passes the checks again, and with
// answer_ false comes back as -100, so the result follows the callback's answer.
TEST_F(UpdatePWManagerTest, SendsTheChangeAndReturnsTheAnswer) {
  const UpdatePassWordItem item = Item(kLoginUser, kOldPassword, kNewPassword);
  EXPECT_EQ(UpdatePWManager::UpdatePassWord(item), 0);
  ASSERT_EQ(calls_.load(), 1);
  EXPECT_EQ(Text(sent_.username), kLoginUser);
  EXPECT_EQ(Text(sent_.old_password), kOldPassword);
  EXPECT_EQ(Text(sent_.new_password), kNewPassword);
  // NUL-padded behind each text.
  EXPECT_EQ(sent_.new_password[63], '\0');
  EXPECT_TRUE(log_.lines().empty());

  answer_ = false;
  EXPECT_EQ(UpdatePWManager::UpdatePassWord(item), -100);
  EXPECT_EQ(calls_.load(), 2);
}

// A 31-character user and 63-character passwords (6 + 57) are the longest accepted, one below the
// 32 and 64 the check rows refuse. Their Secret prefix lets TearDown catch them in any log line.
TEST_F(UpdatePWManagerTest, LongestLegalTextsAreSentWhole) {
  const std::string user(31, 'u');
  const std::string old_password = "Secret" + std::string(57, 'o');
  const std::string new_password = "Secret" + std::string(57, 'n');
  UpdatePWManager::SetLoginUsername(user);
  EXPECT_EQ(UpdatePWManager::UpdatePassWord(Item(user, old_password, new_password)), 0);
  EXPECT_EQ(Text(sent_.username), user);
  EXPECT_EQ(Text(sent_.old_password), old_password);
  EXPECT_EQ(Text(sent_.new_password), new_password);
}

// One refusal case: the three texts and the single warning expected, whose title is also the
// function name the log line reports.
struct CheckCase {
  const char* name;
  std::string user;
  std::string old_password;
  std::string new_password;
  uint32_t log_code;
  const char* title;
  const char* text;
};

// Keeps test names readable in ctest's listing.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// UserPrefix shows the user name must match whole, not as a prefix; OldOf64 and NewOf64 are 6 + 58
// = 64 characters long.
const CheckCase kCheckCases[] = {
    {"EmptyUser", "", kOldPassword, kNewPassword, 246225, "CheckUsernameLength",
     "Username cannot be empty."},
    {"UserOf32", std::string(32, 'u'), kOldPassword, kNewPassword, 246226, "CheckUsernameLength",
     "Username length should be less than 32."},
    {"OtherUser", "trader02", kOldPassword, kNewPassword, 246229, "CheckUserAndPassWord",
     "The request username is different from the login username."},
    {"UserPrefix", "trader0", kOldPassword, kNewPassword, 246229, "CheckUserAndPassWord",
     "The request username is different from the login username."},
    {"EmptyOld", kLoginUser, "", kNewPassword, 246227, "CheckPassWordLength",
     "Password cannot be empty."},
    {"OldOf64", kLoginUser, "Secret" + std::string(58, 'o'), kNewPassword, 246228,
     "CheckPassWordLength", "Password length should be less than 64."},
    {"EmptyNew", kLoginUser, kOldPassword, "", 246227, "CheckPassWordLength",
     "Password cannot be empty."},
    {"NewOf64", kLoginUser, kOldPassword, "Secret" + std::string(58, 'n'), 246228,
     "CheckPassWordLength", "Password length should be less than 64."},
    {"SamePasswords", kLoginUser, kOldPassword, kOldPassword, 246230, "CheckUserAndPassWord",
     "Old password and new password cannot be the same."},
    // The user name is checked before the passwords.
    {"UserBeforePasswords", "trader02", "", "", 246229, "CheckUserAndPassWord",
     "The request username is different from the login username."},
};

class UpdatePWCheckTest : public UpdatePWManagerTest,
                          public testing::WithParamInterface<CheckCase> {};

// Every row must return -100 before the callback is reached and log exactly one kWarn line from
// UpdatePWManager.
TEST_P(UpdatePWCheckTest, RefusesWithItsWarningAndSendsNothing) {
  const CheckCase& c = GetParam();
  EXPECT_EQ(UpdatePWManager::UpdatePassWord(Item(c.user, c.old_password, c.new_password)), -100);
  EXPECT_EQ(calls_.load(), 0);
  const auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, wug::log::kWarn);
  EXPECT_EQ(lines[0].code, c.log_code);
  EXPECT_EQ(lines[0].module, "UpdatePWManager");
  EXPECT_EQ(lines[0].title, c.title);
  EXPECT_EQ(lines[0].function, c.title);
  EXPECT_EQ(lines[0].text, c.text);
}

INSTANTIATE_TEST_SUITE_P(Items, UpdatePWCheckTest, testing::ValuesIn(kCheckCases),
                         [](const testing::TestParamInfo<CheckCase>& info) {
                           return std::string(info.param.name);
                         });

// With an empty login name, a non-empty request name fails the comparison and gets the same
// different-user warning as the OtherUser row.
TEST_F(UpdatePWManagerTest, WithoutLoginUserEveryChangeIsRefused) {
  UpdatePWManager::SetLoginUsername("");
  EXPECT_EQ(UpdatePWManager::UpdatePassWord(Item(kLoginUser, kOldPassword, kNewPassword)), -100);
  EXPECT_EQ(calls_.load(), 0);
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_EQ(log_.lines()[0].code, 246229u);
}

// With no callback the change fails only after the checks pass, with a warning titled
// UpdatePassWord. Setting a default-constructed UpdatePassWordCb has the same effect.
TEST_F(UpdatePWManagerTest, WithoutCallbackTheChangeFails) {
  UpdatePWManager::ClearCallbacks();
  EXPECT_EQ(UpdatePWManager::UpdatePassWord(Item(kLoginUser, kOldPassword, kNewPassword)), -100);
  EXPECT_EQ(calls_.load(), 0);
  const auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, wug::log::kWarn);
  EXPECT_EQ(lines[0].code, 246223u);
  EXPECT_EQ(lines[0].title, "UpdatePassWord");
  EXPECT_EQ(lines[0].text, "TCP channel not initialized.");

  // An empty callable clears it the same way.
  UpdatePWManager::SetUpdatePassWordCb([](const WJPUpdatePassWordReq*) { return true; });
  UpdatePWManager::SetUpdatePassWordCb(UpdatePWManager::UpdatePassWordCb());
  EXPECT_EQ(UpdatePWManager::UpdatePassWord(Item(kLoginUser, kOldPassword, kNewPassword)), -100);
}

// An exception thrown by the callback does not leave UpdatePassWord; the change is reported as
// -100.
TEST_F(UpdatePWManagerTest, ThrowingCallbackCountsAsFailure) {
  UpdatePWManager::SetUpdatePassWordCb(
      [](const WJPUpdatePassWordReq*) -> bool { throw std::runtime_error("channel gone"); });
  EXPECT_EQ(UpdatePWManager::UpdatePassWord(Item(kLoginUser, kOldPassword, kNewPassword)), -100);
}

// The callback parks in Gate, so ClearCallbacks on another thread must wait until it returns. The
// parked change still succeeds with 0, and the next call finds no callback and fails without
// raising calls_.
TEST_F(UpdatePWManagerTest, ClearCallbacksWaitsForChangeInProgress) {
  channels_test::Gate gate;
  UpdatePWManager::SetUpdatePassWordCb([&](const WJPUpdatePassWordReq*) {
    ++calls_;
    gate.EnterAndWait();
    return true;
  });
  const UpdatePassWordItem item = Item(kLoginUser, kOldPassword, kNewPassword);
  std::thread change([&] { EXPECT_EQ(UpdatePWManager::UpdatePassWord(item), 0); });
  ASSERT_TRUE(gate.WaitEntered());
  std::atomic<bool> cleared{false};
  std::thread clearer([&] {
    UpdatePWManager::ClearCallbacks();
    cleared = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(cleared.load());  // the answer is still awaited
  gate.Open();
  change.join();
  clearer.join();

  EXPECT_EQ(UpdatePWManager::UpdatePassWord(item), -100);
  EXPECT_EQ(calls_.load(), 1);
}

}  // namespace
}  // namespace ozm::wjp
