#include <array>

#include "core/base/text.hpp"
#include "core/service/playbook_texts.hpp"
#include "core/service/service.hpp"

namespace vellomar {

namespace {

constexpr std::string_view kOpening = "---\n";
constexpr std::string_view kClosing = "\n---\n";

const std::array<Playbook, service_detail::kPlaybookCount>& table() {
  static const auto built = [] {
    std::array<Playbook, service_detail::kPlaybookCount> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = Playbook{service_detail::kPlaybookTexts[i].role, service_detail::kPlaybookTexts[i].text};
    }
    return out;
  }();
  return built;
}

}  // namespace

std::span<const Playbook> playbooks() { return table(); }

std::vector<std::string> playbook_roles() {
  std::vector<std::string> out;
  for (const Playbook& p : table()) out.emplace_back(p.role);
  return out;
}

const Playbook* find_playbook(std::string_view role) {
  for (const Playbook& p : table()) {
    if (p.role == role) return &p;
  }
  return nullptr;
}

std::string strip_front_matter(std::string_view text) {
  std::string_view body = text;
  if (text.size() > 3 && text.starts_with(kOpening)) {
    // The closing line is looked for only after the opening one, so "---\n---\n" opens a front
    // matter that never closes.
    std::size_t close = text.find(kClosing, kOpening.size());
    if (close != std::string_view::npos) body = text.substr(close + kClosing.size());
  }
  std::string_view trimmed = trim(body);
  // Only the start is trimmed: keep the body's end as it is.
  std::size_t start = trimmed.empty() ? body.size() : static_cast<std::size_t>(trimmed.data() - body.data());
  return std::string(body.substr(start));
}

}  // namespace vellomar
