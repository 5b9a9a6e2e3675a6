#include "commands/report_masking.h"

#include <algorithm>

#include "launchfile/hidden_values.h"
#include "output/text.h"

namespace vorn::launch {
namespace {

// Parts of the name of a secret, in lower case.
constexpr std::string_view kSecretWords[] = {
    "passw",       "passphrase",  "secret",     "token",        "credential",
    "private-key", "private_key", "access-key", "access_key",   "api-key",
    "api_key",     "apikey",      "bearer",     "authorization"};
constexpr std::string_view kNameLetters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
constexpr size_t kMostValuesFromLog = 1000;
constexpr std::string_view kValueEnds = " \t\"',;&)]}";

bool isPathValue(const std::string& value) {
  return value.front() == '/' || value.rfind("install://", 0) == 0;
}

/// The start of the value in a line of the launcher's log about a variable;
/// npos in other lines.
size_t loggedValue(std::string_view line) {
  constexpr std::string_view kBefore = ": setenv ";
  const size_t begin = line.find(kBefore);
  if (begin == std::string_view::npos) return begin;
  const size_t colon = line.find(": ", begin + kBefore.size());
  return colon == std::string_view::npos ? colon : colon + 2;
}

/// Whether one of the words begins at this position of a text in lower case.
bool isSecretWord(std::string_view lower, size_t position) {
  return std::any_of(std::begin(kSecretWords), std::end(kSecretWords),
                     [&](std::string_view word) {
                       return lower.compare(position, word.size(), word) == 0;
                     });
}

size_t afterLetters(std::string_view text, size_t position,
                    std::string_view letters) {
  return std::min(text.find_first_not_of(letters, position), text.size());
}

/// Whether the name that contains this position is an option: "--token".
bool isOption(std::string_view text, size_t position) {
  while (position > 0 &&
         kNameLetters.find(text[position - 1]) != std::string_view::npos) {
    --position;
  }
  return position < text.size() && text[position] == '-';
}

/// The start of the value after the name of a secret at `position`: after ":"
/// or "=", and after an option or "Bearer" also after spaces. Npos if it has no
/// value.
size_t valueAfter(std::string_view text, std::string_view lower,
                  size_t position) {
  const size_t name_end = afterLetters(text, position, kNameLetters);
  const size_t sign = afterLetters(text, name_end, "\"' \t");
  if (sign < text.size() && (text[sign] == ':' || text[sign] == '=')) {
    const size_t value = afterLetters(text, sign + 1, "=\"' \t");
    const bool has_scheme = lower.compare(value, 7, "bearer ") == 0 ||
                            lower.compare(value, 6, "basic ") == 0;
    return has_scheme ? afterLetters(text, text.find(' ', value), " ") : value;
  }
  const bool is_separate =
      isOption(text, position) || lower.compare(position, 7, "bearer ") == 0;
  return is_separate && sign > name_end ? sign : std::string_view::npos;
}

/// A part of a text, in bytes.
struct SecretRange {
  size_t begin;
  size_t end;
};

/// The words after names such as "password=", in order.
std::vector<SecretRange> namedSecrets(std::string_view text) {
  const std::string lower = lowerCase(std::string(text));
  std::vector<SecretRange> secrets;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!isSecretWord(lower, i)) continue;
    const size_t begin = valueAfter(text, lower, i);
    if (begin >= text.size()) continue;
    const size_t end =
        std::min(text.find_first_of(kValueEnds, begin), text.size());
    const bool is_hidden =
        text.compare(begin, sizeof(kHidden) - 1, kHidden) == 0;
    if (end == begin || is_hidden) continue;
    secrets.push_back({begin, end});
    i = end - 1;
  }
  return secrets;
}

std::string withoutNamedSecrets(const std::string& text) {
  std::string result;
  size_t copied = 0;
  for (const auto& [begin, end] : namedSecrets(text)) {
    result.append(text, copied, begin - copied) += kHidden;
    copied = end;
  }
  return result.append(text, copied);
}

/// Replaces the password in "scheme://user:password@host".
std::string withoutUrlPasswords(const std::string& text) {
  std::string result;
  size_t copied = 0;
  for (size_t i = text.find("://"); i != std::string::npos;
       i = text.find("://", i + 1)) {
    const size_t end =
        std::min(text.find_first_of(" \t\"'/?#", i + 3), text.size());
    const size_t at = text.rfind('@', end - 1);
    const size_t colon = text.find(':', i + 3);
    if (at == std::string::npos || at < i || colon >= at) continue;
    result.append(text, copied, colon + 1 - copied) += kHidden;
    copied = at;
  }
  return result.append(text, copied);
}

}  // namespace

ReportMasking::ReportMasking(const LaunchFile& file) : is_active_(true) {
  const auto addAll = [this](const std::vector<Variable>& variables) {
    for (const Variable& variable : variables) {
      add(variable.value.value);
      add(variable.written);
    }
  };
  addAll(file.environment);
  for (const LaunchFile::Node& node : file.nodes) {
    addAll(node.environment);
    addArguments(node);
  }
  sortValues();
}

void ReportMasking::addArguments(const LaunchFile::Node& node) {
  std::string text;
  for (const Text& argument : node.arguments) text += argument.value + ' ';
  for (const auto& [begin, end] : namedSecrets(text)) {
    add(text.substr(begin, end - begin));
  }
}

void ReportMasking::add(const std::string& value) {
  if (value.size() < kShortestSecret || isPathValue(value)) return;
  values_.push_back(value);
}

void ReportMasking::sortValues() {
  // The longest first, since a value can contain another.
  std::sort(values_.begin(), values_.end(), [](const auto& a, const auto& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  values_.erase(std::unique(values_.begin(), values_.end()), values_.end());
}

void ReportMasking::learnFromLog(std::string_view line) {
  const size_t begin = loggedValue(line);
  if (!is_active_ || begin == std::string_view::npos) return;
  const std::string value(line.substr(begin));
  const bool is_known =
      std::find(values_.begin(), values_.end(), value) != values_.end();
  // A node that shares the log can write any number of such lines.
  if (is_known || values_.size() >= kMostValuesFromLog) return;
  add(value);
  sortValues();
}

std::string ReportMasking::maskedLogLine(std::string_view line) const {
  const size_t begin = loggedValue(line);
  if (!is_active_ || begin == std::string_view::npos) return masked(line);
  return std::string(line.substr(0, begin)) + kHidden;
}

std::string ReportMasking::masked(std::string_view text) const {
  std::string result(text);
  if (!is_active_) return result;
  for (const std::string& value : values_) {
    for (size_t i = result.find(value); i != std::string::npos;
         i = result.find(value, i + sizeof(kHidden) - 1)) {
      result.replace(i, value.size(), kHidden);
    }
  }
  return withoutUrlPasswords(withoutNamedSecrets(result));
}

}  // namespace vorn::launch
