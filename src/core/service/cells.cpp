#include <sodium.h>
#include <unistd.h>

#include "core/base/home.hpp"
#include "core/base/members.hpp"
#include "core/service/internal.hpp"

namespace vellomar {

namespace {

// A process-wide cell that takes its first value and keeps it; readers see nothing or all of it.
template <class T>
class SetOnce {
 public:
  bool set(T value) {
    std::lock_guard lock(m_lock);
    if (m_value) return false;
    m_value = std::move(value);
    return true;
  }
  std::optional<T> get() const {
    std::lock_guard lock(m_lock);
    return m_value;
  }

 private:
  mutable std::mutex m_lock;
  std::optional<T> m_value;
};

SetOnce<std::shared_ptr<ServiceState>>& service_cell() {
  static SetOnce<std::shared_ptr<ServiceState>> cell;
  return cell;
}

SetOnce<std::string>& start_error_cell() {
  static SetOnce<std::string> cell;
  return cell;
}

constexpr std::size_t kTokenBytes = 32;

}  // namespace

std::shared_ptr<ServiceState> running_service() { return service_cell().get().value_or(nullptr); }
std::optional<std::string> service_start_error() { return start_error_cell().get(); }

void remove_daemon_file() {
  try {
    auto path = daemon_file_path();
    if (!path) return;
    auto state = running_service();
    // Without a running service this run never wrote the file: it belongs to another run.
    if (!state) return;
    auto text = read_text_file(*path);
    if (!text) return;
    auto value = parse_json(*text);
    if (!value || !value->is_object()) return;
    // As a map reader sees the file: the last of a repeated key.
    const Json* token = json_member(*value, "token");
    if (!token || !token->is_string() || token->get_ref<const std::string&>() != state->token) return;
    ::unlink(path->c_str());
  } catch (...) {
  }
}

namespace service_detail {

bool set_running(std::shared_ptr<ServiceState> state) { return service_cell().set(std::move(state)); }
bool set_start_error(std::string text) { return start_error_cell().set(std::move(text)); }

std::string make_token() {
  if (sodium_init() < 0) throw std::runtime_error("the secure random source is unavailable");
  unsigned char bytes[kTokenBytes];
  randombytes_buf(bytes, sizeof bytes);
  constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  char text[sodium_base64_ENCODED_LEN(kTokenBytes, kVariant)];
  sodium_bin2base64(text, sizeof text, bytes, sizeof bytes, kVariant);
  sodium_memzero(bytes, sizeof bytes);
  return std::string(text);
}

std::string daemon_file_content(const ServiceState& state, std::uint32_t pid) {
  Json out = Json::object();
  out["pid"] = pid;
  out["port"] = state.port;
  out["startedAt"] = state.started_at;
  out["token"] = state.token;
  out["version"] = kServiceVersion;
  return dump_compact(out);
}

}  // namespace service_detail
}  // namespace vellomar
