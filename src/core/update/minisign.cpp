// minisign signatures, checked with libsodium the way minisign itself checks them.
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "core/base/text.hpp"
#include "core/update/internal.hpp"

namespace vellomar::update {
namespace {

constexpr std::size_t kKeyBytes = 2 + 8 + crypto_sign_PUBLICKEYBYTES;  // "Ed", key id, key
constexpr std::size_t kSignatureBytes = 2 + 8 + crypto_sign_BYTES;     // "Ed"/"ED", key id, signature
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";

// A failed start leaves as an exception, not as a Result; std::call_once then keeps the flag
// unset, so the next call tries again. sodium_init returns 1 when it has already run, so only a
// negative value is a failure.
void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium couldn’t start");
  });
}

// The whole text must be Base64 in the standard alphabet. No characters are skipped, so a line
// break inside it gives none. Decoding never yields more bytes than the text has, so a buffer of
// that size is enough.
std::optional<std::string> base64_decode(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an `end` pointer, libsodium can stop at a character it doesn't accept and still report
  // success; comparing `end` with the end of the text refuses such leftovers.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// The lines of a minisign file; a final line break is optional, CR LF is taken as LF.
std::vector<std::string> file_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  // For "a\nb\n" pos reaches 4, the size, after two lines, so the last break adds no empty line.
  // Blank lines elsewhere are kept and count towards the exact totals the callers demand.
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(pos, end - pos));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    pos = end + 1;
  }
  return lines;
}

std::string key_id_text(const unsigned char* id) {
  // minisign shows the id as a little-endian 64-bit number in hex.
  std::string out;
  char buf[3];
  // Going from byte 7 down to 0 puts the most significant byte first: 01 00 00 00 00 00 00 00
  // gives 0000000000000001.
  for (int i = 7; i >= 0; --i) {
    std::snprintf(buf, sizeof buf, "%02X", id[i]);
    out += buf;
  }
  return out;
}

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

// Base64 is undone twice: for the setting, which holds the whole file, and for the file's second
// line, which holds the 42 raw bytes.
Result<PublicKey> parse_public_key(std::string_view setting) {
  ensure_sodium();
  std::string_view text = trim(setting);
  if (text.empty()) return tl::unexpected(std::string("it is empty"));
  auto file = base64_decode(text);
  if (!file) return tl::unexpected(std::string("it isn’t Base64 text"));
  auto lines = file_lines(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return tl::unexpected(std::string("it isn’t a minisign public-key file"));
  }
  auto raw = base64_decode(lines[1]);
  if (!raw || raw->size() != kKeyBytes || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return tl::unexpected(std::string("it isn’t an Ed25519 minisign key"));
  }
  PublicKey key;
  std::copy_n(bytes_of(*raw) + 2, 8, key.key_id.begin());
  std::copy_n(bytes_of(*raw) + 10, crypto_sign_PUBLICKEYBYTES, key.key.begin());
  return key;
}

Result<void> verify_signature(const PublicKey& key, std::string_view signature, std::string_view bytes) {
  ensure_sodium();
  auto file = base64_decode(trim(signature));
  if (!file) return tl::unexpected(std::string("the signature isn’t Base64 text"));
  auto lines = file_lines(*file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return tl::unexpected(std::string("the signature isn’t a minisign signature file"));
  }
  auto raw = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // These sizes must hold before the fixed offsets below are read: in 74 bytes the signature takes
  // 10 to 73, and the global one is 64 bytes alone.
  if (!raw || raw->size() != kSignatureBytes || !global || global->size() != crypto_sign_BYTES) {
    return tl::unexpected(std::string("the signature isn’t a minisign signature file"));
  }
  const unsigned char* sig = bytes_of(*raw);
  bool prehashed = sig[0] == 'E' && sig[1] == 'D';
  if (!prehashed && !(sig[0] == 'E' && sig[1] == 'd')) {
    return tl::unexpected(std::string("the signature uses an algorithm this updater doesn’t know"));
  }
  // Another id gets a message naming both keys; equal ids prove nothing yet, as the check with the
  // key itself follows.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig + 2)) {
    return tl::unexpected("the signature was made with another key (" + key_id_text(sig + 2) + ", not " +
                          key_id_text(key.key_id.data()) + ")");
  }
  int verified;
  if (prehashed) {
    // An "ED" signature covers the full 64-byte unkeyed hash; a shorter digest would not verify.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, bytes_of(bytes), bytes.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(sig + 10, hash, sizeof hash, key.key.data());
  } else {
    verified = crypto_sign_verify_detached(sig + 10, bytes_of(bytes), bytes.size(), key.key.data());
  }
  if (verified != 0) return tl::unexpected(std::string("the signature doesn’t match the downloaded archive"));
  // The trusted comment is signed together with the signature itself.
  std::string signed_comment(reinterpret_cast<const char*>(sig + 10), crypto_sign_BYTES);
  // The prefix is not signed: for "trusted comment: abc" the message is the 64 signature bytes and
  // then abc, 67 bytes.
  signed_comment += lines[2].substr(kTrustedPrefix.size());
  if (crypto_sign_verify_detached(bytes_of(*global), bytes_of(signed_comment), signed_comment.size(), key.key.data()) !=
      0) {
    return tl::unexpected(std::string("the signature’s trusted comment doesn’t match it"));
  }
  return {};
}

}  // namespace vellomar::update
