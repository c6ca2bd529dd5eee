/*
 * Tests SecretBox, which seals a value into a prefixed base64 form that unseal turns back into the
 * plain text. The tests check that stored values without that prefix pass through unchanged, that
 * any altered sealed value is refused with one fixed message, and how the key file is created,
 * reused and narrowed. The fixture gives each test its own temporary folder. Its open_box helper
 * records a failure instead of stopping when opening fails. ScopedUmask lets a test check the key
 * file's mode under opposite umasks.
 */
#include "util/secrets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

class Secret : public ::testing::Test {
 protected:
  SecretBox open_box(const fs::path& key_file) {
    auto box = SecretBox::open(key_file);
    // ASSERT cannot be used in a function that returns a value, so the failure is only recorded.
    // value() on an error then throws ErrorException, which ends the test.
    if (!box) ADD_FAILURE() << box.error().full();
    return std::move(box).value();
  }

  testing::TempDir temp_;
  // A reference into temp_, valid because temp_ is declared, and so constructed, before it.
  const fs::path& dir_ = temp_.path();
};

// Sets the umask for one scope.
class ScopedUmask {
 public:
  // umask returns the previous mask, which the destructor puts back even when an assertion leaves
  // the scope early.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST_F(Secret, SealedValuesComeBackAndDoNotShowThePlainText) {
  const SecretBox box = open_box(dir_ / "key");
  // Covers multibyte UTF-8, an embedded NUL kept by the length-10 constructor, a long value, and a
  // text that itself starts like a sealed value and must still be sealed.
  const std::vector<std::string> plains = {
      "hunter2", "密码：开奖Token😀", std::string("nul\0inside", 10), std::string(5000, 'x'), "enc:v1:"};
  for (const std::string& plain : plains) {
    const std::string stored = box.seal(plain);
    EXPECT_TRUE(SecretBox::is_sealed(stored)) << stored;
    // The search starts after the prefix, so only the payload is checked for the plain text.
    EXPECT_EQ(stored.find(plain, kSecretPrefix.size()), std::string::npos);
    // Two seals of one plain text differ, so equal secrets do not give equal stored values.
    EXPECT_NE(box.seal(plain), stored) << "each seal takes a fresh nonce";
    auto back = box.unseal(stored);
    ASSERT_TRUE(back) << back.error().full();
    EXPECT_EQ(*back, plain);
  }
  // An empty plain text is stored as empty, not sealed.
  EXPECT_EQ(box.seal(""), "");
}

TEST_F(Secret, PlainStoredValuesPassThrough) {
  const SecretBox box = open_box(dir_ / "key");
  // Another version tag or a leading space before the prefix makes a value plain, and unseal
  // returns it as it is.
  for (const std::string& old : {std::string("hunter2"), std::string(""), std::string("enc:v2:abc"),
                                 std::string(" enc:v1:abc")}) {
    EXPECT_FALSE(SecretBox::is_sealed(old));
    auto r = box.unseal(old);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, old);
  }
}

TEST_F(Secret, AnyChangeToASealedValueFailsWithoutQuotingIt) {
  const SecretBox box = open_box(dir_ / "key");
  const std::string plain = "token-1234567";
  const std::string stored = box.seal(plain);
  const auto expect_refused = [&](const std::string& bad) {
    auto r = box.unseal(bad);
    ASSERT_FALSE(r) << "accepted: " << bad;
    // The message is fixed, so the stored value never appears in it.
    EXPECT_EQ(r.error().full(), "解密失败");
  };
  // Every character of the payload, swapped for another base64 character.
  for (std::size_t i = kSecretPrefix.size(); i < stored.size(); ++i) {
    // '=' is padding, not payload, so only payload characters are swapped.
    if (stored[i] == '=') continue;
    std::string bad = stored;
    // 'A' becomes 'B' and anything else becomes 'A', so the character always changes and stays
    // base64.
    bad[i] = bad[i] == 'A' ? 'B' : 'A';
    expect_refused(bad);
  }
  expect_refused(stored.substr(0, stored.size() - 4));  // cut short
  expect_refused(stored + "AAAA");                       // grown
  expect_refused(stored.substr(0, stored.size() - 1));  // not base64 any more
  expect_refused(std::string(kSecretPrefix));
  // Four base64 characters decode to only three bytes.
  expect_refused(std::string(kSecretPrefix) + "AAAA");  // shorter than nonce and tag
  expect_refused(std::string(kSecretPrefix) + "!!!!");

  // The nested folder is made by open. A box with a different key refuses values sealed by
  // another.
  const SecretBox other = open_box(dir_ / "other" / "key");
  expect_refused(other.seal(plain));
}

TEST_F(Secret, KeyFileIsCreatedForTheOwnerOnlyAndReusedLater) {
  // Whatever the umask lets through or takes away, the mode is exactly 0600.
  for (const mode_t mask : {mode_t{0}, mode_t{0777}}) {
    // Each mask gets a path of its own with folders the open must create.
    const fs::path key_file = dir_ / ("umask" + std::to_string(mask)) / "nested" / "secret.key";
    std::string stored;
    {
      ScopedUmask umask(mask);
      // The umask is back to normal before the stat and the reopen below.
      stored = open_box(key_file).seal("hunter2");
    }
    struct stat st {};
    ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "umask " << mask;
    EXPECT_EQ(st.st_size, static_cast<off_t>(SecretBox::kKeySize));
    // Only the key file is left: the file it was written through is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(key_file.parent_path()), fs::directory_iterator()), 1);

    // The value sealed by the first box unseals, so reopening read the same key rather than making
    // a new one.
    auto again = open_box(key_file).unseal(stored);
    ASSERT_TRUE(again) << again.error().full();
    EXPECT_EQ(*again, "hunter2");
  }
}

TEST_F(Secret, AnExistingKeyFileReadableByOthersIsNarrowed) {
  const fs::path key_file = dir_ / "key";
  (void)open_box(key_file);
  // Widened by hand; the second open must narrow it back to 0600.
  fs::permissions(key_file, fs::perms(0644));
  (void)open_box(key_file);
  EXPECT_EQ(fs::status(key_file).permissions() & fs::perms::all, fs::perms(0600));
}

TEST_F(Secret, UnusableKeyFilesAreReportedNotReplaced) {
  const fs::path short_key = dir_ / "short.key";
  std::ofstream(short_key) << "too short";
  auto r = SecretBox::open(short_key);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "读取密钥失败: " + short_key.string());
  // Still 9 bytes, the length of "too short", so the bad key was not overwritten.
  EXPECT_EQ(fs::file_size(short_key), 9u);

  const fs::path folder = dir_ / "a-folder";
  fs::create_directories(folder);
  r = SecretBox::open(folder);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "读取密钥失败: " + folder.string());
  ASSERT_NE(r.error().cause(), nullptr);

  // Below a file nothing can be read or made.
  const fs::path below_file = short_key / "key";
  // The parent of this path is a regular file.
  r = SecretBox::open(below_file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "读取密钥失败: " + below_file.string());
}

TEST_F(Secret, AKeyFileThatCannotBeMadeIsAWriteFailure) {
  // Not even root can make a folder in /proc, while reading there finds nothing.
  const fs::path key_file = "/proc/zelk-no-such-folder/key";
  if (!fs::exists("/proc/self")) GTEST_SKIP() << "no /proc";
  auto r = SecretBox::open(key_file);
  ASSERT_FALSE(r);
  // Failing to create the key gives the write prefix, where unreadable key files gave the read
  // prefix.
  EXPECT_EQ(r.error().to_string(), "写入密钥失败: " + key_file.string());
  ASSERT_NE(r.error().cause(), nullptr);
}

}  // namespace
}  // namespace zelk
