#pragma once
// The names of other systems and of their places, as the string tables write
// them in each language (tests/data/words_of_other_systems.json, shared with
// the page tests): whole words matched with their case, English phrases
// without it, and the other languages' phrases exactly.

#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace drawlyne::testing {

/// The first word of another system the text holds, or none.
inline std::optional<std::string> other_system_word(const std::string& text) {
  struct Words {
    std::vector<std::pair<std::string, std::regex>> patterns;
    std::vector<std::string> verbatim;
  };
  static const Words words = [] {
    std::ifstream in(std::string(DRAWLYNE_TEST_DATA) + "/words_of_other_systems.json");
    std::stringstream s;
    s << in.rdbuf();
    nlohmann::json j = nlohmann::json::parse(s.str());
    Words w;
    for (const auto& word : j.at("words"))
      w.patterns.emplace_back(word.get<std::string>(), std::regex("\\b" + word.get<std::string>() + "\\b"));
    for (const auto& phrase : j.at("phrases"))
      w.patterns.emplace_back(phrase.get<std::string>(),
                              std::regex("\\b" + phrase.get<std::string>() + "\\b", std::regex::icase));
    for (const auto& v : j.at("verbatim")) w.verbatim.push_back(v.get<std::string>());
    return w;
  }();
  for (const auto& [name, pattern] : words.patterns)
    if (std::regex_search(text, pattern)) return name;
  for (const std::string& v : words.verbatim)
    if (text.find(v) != std::string::npos) return v;
  return std::nullopt;
}

}  // namespace drawlyne::testing
