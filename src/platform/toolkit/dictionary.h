// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace toolkit {

using Value = std::variant<bool, std::int64_t, double, std::string>;
using Pair = std::pair<std::string, Value>;

// String-keyed dictionary of an interface-update message.
class Dictionary {
 public:
  Dictionary() = default;
  // A repeated key keeps its last value: the pairs ("a", 1) and ("a", 2) leave "a" holding 2.
  explicit Dictionary(const std::vector<Pair>& pairs) {
    for (const auto& [key, value] : pairs) entries_.insert_or_assign(key, value);
  }
  bool HasKey(const std::string& key) const { return entries_.count(key) != 0; }
  // std::map::at throws std::out_of_range for a missing key, so a caller checks HasKey first.
  const Value& Lookup(const std::string& key) const { return entries_.at(key); }
  std::size_t Count() const { return entries_.size(); }
  // Equal dictionaries have the same keys with equal values of the same alternative, so an int64 1
  // differs from a double 1.0.
  bool operator==(const Dictionary&) const = default;

 private:
  std::map<std::string, Value> entries_;
};

}  // namespace toolkit
