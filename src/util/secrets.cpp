#include "util/secrets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>
#include <system_error>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "util/base64.h"
#include "util/private_files.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using Key = std::array<unsigned char, SecretBox::kKeySize>;

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr mode_t kKeyFileMode = 0600;
constexpr mode_t kGroupOtherBits = 0077;
// Random bytes in the name of the file a new key is written to before it is
// linked into place.
constexpr std::size_t kTempNameBytes = 8;

Error os_error(int err) { return Error(std::generic_category().message(err)); }

Error read_failed(const fs::path& path, Error cause) { return Error("读取密钥失败: " + path.string(), std::move(cause)); }
Error write_failed(const fs::path& path, Error cause) { return Error("写入密钥失败: " + path.string(), std::move(cause)); }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now so that a failing close (a lost write) can be reported.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// The key in `path`, or nothing when there is no such file.
Result<std::optional<Key>> read_key(const fs::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<Key>();
    return read_failed(path, os_error(errno));
  }
  // One byte more than a key, to tell a long file from a good one.
  std::array<unsigned char, SecretBox::kKeySize + 1> buf{};
  std::size_t got = 0;
  while (got < buf.size()) {
    const ssize_t n = ::read(fd.get(), buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return read_failed(path, os_error(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  Key key{};
  std::copy_n(buf.begin(), key.size(), key.begin());
  OPENSSL_cleanse(buf.data(), buf.size());
  if (got != SecretBox::kKeySize) {
    OPENSSL_cleanse(key.data(), key.size());
    return read_failed(path, Error("密钥文件长度不对（应为 32 字节）"));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && (st.st_mode & kGroupOtherBits) != 0) {
    // Best effort: the key is still good when the file is not ours to change,
    // and refusing to start would not make it any less readable.
    (void)::fchmod(fd.get(), kKeyFileMode);
  }
  return std::optional<Key>(key);
}

// Writes `key` to a file at `path` that must not exist yet. Answers the errno
// of the failure, 0 on success; a failed write leaves no file behind.
int write_new_file(const fs::path& path, const Key& key) {
  FileDescriptor fd(open_private_file(path, O_WRONLY | O_CREAT | O_EXCL));
  if (fd.get() < 0) return errno;
  int err = 0;
  std::size_t done = 0;
  while (err == 0 && done < key.size()) {
    const ssize_t n = ::write(fd.get(), key.data() + done, key.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  if (fd.close() != 0 && err == 0) err = errno;
  if (err != 0) ::unlink(path.c_str());
  return err;
}

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : raw) {
    hex += kHex[c >> 4];
    hex += kHex[c & 0x0F];
  }
  return hex;
}

// Makes a new random key file at `path`. Answers false when a key file
// appeared there meanwhile (another process made one): that key is the one
// to use.
//
// The key is written to a temporary file and hard-linked into place, so the
// key file is never seen half written, and the link fails rather than
// replacing a key another process may already be sealing with.
Result<bool> create_key(const fs::path& path, const Key& key) {
  if (path.has_parent_path()) {
    if (auto made = make_private_folder(path.parent_path()); !made) return write_failed(path, std::move(made).error());
  }
  const std::string suffix = random_hex(kTempNameBytes);
  if (suffix.empty()) return write_failed(path, Error("随机数生成失败"));
  fs::path temp = path;
  temp += ".tmp-" + suffix;
  if (const int err = write_new_file(temp, key); err != 0) return write_failed(path, os_error(err));
  const int linked = ::link(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
  ::unlink(temp.c_str());
  if (linked == EEXIST) return false;
  if (linked != 0) {
    // A file system without hard links: create the key file in place. A
    // crash between create and write could leave it short, which the next
    // open reports instead of silently replacing.
    const int err = write_new_file(path, key);
    if (err == EEXIST) return false;
    if (err != 0) return write_failed(path, os_error(err));
  }
  if (path.has_parent_path()) {
    // Best effort: makes the new name durable; the key itself is already
    // synced and a failure here loses nothing that is in use yet.
    FileDescriptor dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) (void)::fsync(dir.get());
  }
  return true;
}

class CipherContext {
 public:
  CipherContext() : ctx_(EVP_CIPHER_CTX_new()) {}
  CipherContext(const CipherContext&) = delete;
  CipherContext& operator=(const CipherContext&) = delete;
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx_); }
  EVP_CIPHER_CTX* get() const { return ctx_; }

 private:
  EVP_CIPHER_CTX* ctx_;
};

unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

[[noreturn]] void seal_failed() { throw ErrorException(Error("加密失败")); }

Error unseal_failed() { return Error("解密失败"); }

// A text is also a valid Error message, so Result<std::string> needs to be
// told which one it holds.
Result<std::string> as_result(std::string text) { return {boost::system::in_place_value, std::move(text)}; }

}  // namespace

Result<SecretBox> SecretBox::open(const fs::path& key_file) {
  auto existing = read_key(key_file);
  if (!existing) return existing.error();
  if (*existing) return SecretBox(**existing);

  Key key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    return write_failed(key_file, Error("随机数生成失败"));
  }
  auto created = create_key(key_file, key);
  if (created && *created) {
    SecretBox box(key);
    OPENSSL_cleanse(key.data(), key.size());
    return box;
  }
  OPENSSL_cleanse(key.data(), key.size());
  if (!created) return created.error();

  // Another process made the key file first; its key is the one to share.
  auto theirs = read_key(key_file);
  if (!theirs) return theirs.error();
  if (!*theirs) return read_failed(key_file, os_error(ENOENT));
  return SecretBox(**theirs);
}

SecretBox::~SecretBox() { OPENSSL_cleanse(key_.data(), key_.size()); }

bool SecretBox::is_sealed(std::string_view stored) { return stored.starts_with(kSecretPrefix); }

std::string SecretBox::seal(std::string_view plain) const {
  if (plain.empty()) return {};
  if (plain.size() > static_cast<std::size_t>(INT_MAX) - kNonceSize - kTagSize) seal_failed();
  const int plain_len = static_cast<int>(plain.size());

  std::string raw(kNonceSize + plain.size() + kTagSize, '\0');
  unsigned char* nonce = bytes(raw);
  unsigned char* cipher = nonce + kNonceSize;
  unsigned char* tag = cipher + plain.size();
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) seal_failed();

  CipherContext ctx;
  int len = 0;
  int final_len = 0;
  const bool ok = ctx.get() != nullptr &&
                  EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
                  EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key_.data(), nonce) == 1 &&
                  EVP_EncryptUpdate(ctx.get(), cipher, &len, bytes(plain), plain_len) == 1 &&
                  EVP_EncryptFinal_ex(ctx.get(), cipher + len, &final_len) == 1 &&
                  len + final_len == plain_len &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) == 1;
  if (!ok) seal_failed();
  return std::string(kSecretPrefix) + base64_encode(raw);
}

Result<std::string> SecretBox::unseal(std::string_view stored) const {
  if (!is_sealed(stored)) return as_result(std::string(stored));
  auto raw = base64_decode(stored.substr(kSecretPrefix.size()), Base64Tail::kZero);
  if (!raw || raw->size() < kNonceSize + kTagSize) return unseal_failed();

  const std::size_t cipher_len = raw->size() - kNonceSize - kTagSize;
  if (cipher_len > static_cast<std::size_t>(INT_MAX)) return unseal_failed();
  unsigned char* nonce = bytes(*raw);
  unsigned char* cipher = nonce + kNonceSize;
  unsigned char* tag = cipher + cipher_len;

  std::string plain(cipher_len, '\0');
  CipherContext ctx;
  int len = 0;
  int final_len = 0;
  const bool ok = ctx.get() != nullptr &&
                  EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
                  EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key_.data(), nonce) == 1 &&
                  EVP_DecryptUpdate(ctx.get(), bytes(plain), &len, cipher, static_cast<int>(cipher_len)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) == 1 &&
                  EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + len, &final_len) == 1 &&
                  static_cast<std::size_t>(len + final_len) == cipher_len;
  if (!ok) {
    // Text that failed to verify must not linger or leak.
    OPENSSL_cleanse(plain.data(), plain.size());
    return unseal_failed();
  }
  return as_result(std::move(plain));
}

}  // namespace zelk
