#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace zelk {

// What a sealed value starts with; a stored value without it is plain text
// from before secrets were sealed.
inline constexpr std::string_view kSecretPrefix = "enc:v1:";

// Seals secrets (passwords, access tokens) for storage with AES-256-GCM under
// a random key kept in a file only its owner can read.
//
// Stored form: kSecretPrefix + base64(12-byte random nonce | cipher text |
// 16-byte tag). Error texts never contain a stored or a plain value.
// The key never changes after open(), so one box may be used from any number
// of threads at once.
class SecretBox {
 public:
  static constexpr std::size_t kKeySize = 32;

  // Loads the key from `key_file`, or, when there is none, creates one with a
  // random key, mode 0600 whatever the umask, creating missing parent folders.
  // The file appears only with its whole key in it, and when two processes
  // create it at once both end up with the same key. An existing key file
  // that others may read is narrowed to 0600.
  // Fails with "读取密钥失败: {path}" or "写入密钥失败: {path}", the OS error
  // (or what is wrong with the file) as the cause.
  [[nodiscard]] static Result<SecretBox> open(const std::filesystem::path& key_file);

  SecretBox(const SecretBox&) = default;
  SecretBox& operator=(const SecretBox&) = default;
  SecretBox(SecretBox&&) = default;
  SecretBox& operator=(SecretBox&&) = default;
  ~SecretBox();  // wipes the key from memory

  // The stored form of `plain`, with a fresh nonce each time; "" for "".
  // Throws ErrorException("加密失败") only when the crypto library itself
  // fails (no random source): storing the secret unsealed instead would
  // be worse.
  std::string seal(std::string_view plain) const;

  // The plain text of a stored value. A value without the prefix comes back
  // unchanged; a sealed value that does not decrypt and verify under this
  // key (another key, changed, cut short) fails with "解密失败".
  [[nodiscard]] Result<std::string> unseal(std::string_view stored) const;

  static bool is_sealed(std::string_view stored);

 private:
  using Key = std::array<unsigned char, kKeySize>;
  explicit SecretBox(const Key& key) : key_(key) {}

  Key key_;
};

}  // namespace zelk
