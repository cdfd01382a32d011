// Wiping of texts that held a password, its digest or a token.
#pragma once

#include <openssl/crypto.h>

#include <string>
#include <utility>

namespace ozm::ums {

// Overwrites the text's current bytes and empties it.
inline void WipeString(std::string* text) {
  if (!text->empty()) OPENSSL_cleanse(&(*text)[0], text->size());
  text->clear();
}

// A string that wipes its bytes when it goes out of scope.
class WipedString {
 public:
  WipedString() = default;
  explicit WipedString(std::string text) : text_(std::move(text)) {}
  ~WipedString() { WipeString(&text_); }
  WipedString(const WipedString&) = delete;
  WipedString& operator=(const WipedString&) = delete;

  std::string& get() { return text_; }
  const std::string& get() const { return text_; }

 private:
  std::string text_;
};

}  // namespace ozm::ums
