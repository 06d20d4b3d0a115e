#include "tools/assetpack.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <set>

namespace drawlyne::assetpack {
namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool is_script_or_style(std::string_view path) {
  std::string_view type = content_type_of(path);
  return type == "text/javascript" || type == "text/css";
}

// A path reference found inside a file: where its text sits and what it says.
struct Reference {
  size_t begin;  // first byte of the path inside the file
  size_t end;    // one past its last byte (before any ?query or #fragment)
  std::string_view text;
};

bool breaks_literal(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '`' || c == '<' ||
         c == '>' || c == '(' || c == ')';
}

// Cuts "?..." and "#..." off a reference's body.
size_t path_length(std::string_view body) {
  size_t cut = body.find_first_of("?#");
  return cut == std::string_view::npos ? body.size() : cut;
}

// Quoted texts without blanks that end in a script or style name, and the
// bodies of CSS url(...). Comments and prose are not told apart from code:
// a quoted path there is rewritten too, which is harmless.
std::vector<Reference> references_in(std::string_view text) {
  std::vector<Reference> out;
  auto consider = [&](size_t begin, std::string_view body) {
    std::string_view path = body.substr(0, path_length(body));
    if (is_script_or_style(path)) out.push_back({begin, begin + path.size(), path});
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"' || c == '\'' || c == '`') {
      size_t j = i + 1;
      while (j < text.size() && !breaks_literal(text[j])) ++j;
      if (j < text.size() && text[j] == c && j > i + 1) {
        consider(i + 1, text.substr(i + 1, j - i - 1));
        i = j;
      }
    } else if (c == '(' && i >= 3 && text.substr(i - 3, 3) == "url") {
      size_t j = i + 1;
      while (j < text.size() && !breaks_literal(text[j])) ++j;
      if (j < text.size() && text[j] == ')' && j > i + 1) consider(i + 1, text.substr(i + 1, j - i - 1));
    }
  }
  return out;
}

// The path below web/ that a reference in `from` names, or empty when it
// leaves web/ or names another host.
std::string resolve(std::string_view from, std::string_view ref) {
  if (ref.starts_with("//")) return {};
  size_t colon = ref.find(':');
  if (colon != std::string_view::npos && ref.substr(0, colon).find('/') == std::string_view::npos) return {};
  std::vector<std::string> parts;
  std::string joined;
  if (ref.starts_with("/")) {
    joined = std::string(ref.substr(1));
  } else {
    size_t slash = from.rfind('/');
    joined = (slash == std::string_view::npos ? std::string() : std::string(from.substr(0, slash + 1))) +
             std::string(ref);
  }
  size_t start = 0;
  while (start <= joined.size()) {
    size_t slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    std::string part = joined.substr(start, slash - start);
    if (part == "..") {
      if (parts.empty()) return {};
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

bool is_explicit_path(std::string_view ref) {
  return (ref.starts_with("/") && !ref.starts_with("//")) || ref.starts_with("./") || ref.starts_with("../");
}

// FNV-1a over the bytes, 64 bits.
uint64_t fnv1a(std::string_view bytes, uint64_t h = 0xcbf29ce484222325ULL) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// Eight characters of the URL-safe Base64 alphabet: 48 bits of the hash.
std::string hash_text(uint64_t h) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  for (int i = 0; i < 8; ++i) out += kAlphabet[(h >> (6 * i)) & 63];
  return out;
}

}  // namespace

std::string_view content_type_of(std::string_view path) {
  if (ends_with(path, ".html")) return "text/html";
  if (ends_with(path, ".css")) return "text/css";
  if (ends_with(path, ".js")) return "text/javascript";
  return {};
}

bool is_served(std::string_view path) { return path != "bridge.js" && !content_type_of(path).empty(); }

std::string hashed_name(std::string_view path, std::string_view hash) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) dot = path.size();
  return std::string(path.substr(0, dot)) + "-" + std::string(hash) + std::string(path.substr(dot));
}

Result<std::vector<Packed>> pack(const std::vector<Source>& all) {
  std::map<std::string, const Source*> files;  // by path below web/
  for (const auto& s : all) {
    if (is_served(s.path)) files[s.path] = &s;
  }

  // What each file names, and the error for a path that names nothing.
  std::map<std::string, std::vector<std::pair<Reference, std::string>>> named;
  for (const auto& [path, src] : files) {
    auto& list = named[path];
    for (const Reference& r : references_in(src->text)) {
      std::string target = resolve(path, r.text);
      if (!target.empty() && files.contains(target)) {
        list.push_back({r, target});
      } else if (is_explicit_path(r.text)) {
        return fail("web/" + path + " names " + std::string(r.text) + ", which is not a file of web/");
      }
    }
  }

  // A script's hash covers everything it reaches, so cycles need no order.
  std::map<std::string, std::string> renamed;
  for (const auto& [path, src] : files) {
    if (!is_script_or_style(path)) continue;
    std::set<std::string> reached{path};
    std::vector<std::string> todo{path};
    while (!todo.empty()) {
      std::string at = todo.back();
      todo.pop_back();
      for (const auto& [ref, target] : named[at]) {
        if (reached.insert(target).second) todo.push_back(target);
      }
    }
    uint64_t h = fnv1a("");
    for (const auto& p : reached) {
      h = fnv1a(p, h);
      h = fnv1a(std::string_view("\0", 1), h);
      h = fnv1a(files[p]->text, h);
      h = fnv1a(std::string_view("\0", 1), h);
    }
    renamed[path] = hashed_name(path, hash_text(h));
  }

  std::vector<Packed> out;
  std::set<std::string> urls;
  for (const auto& [path, src] : files) {
    std::string text;
    size_t at = 0;
    for (const auto& [ref, target] : named[path]) {
      auto it = renamed.find(target);
      if (it == renamed.end()) continue;
      // Only the last component changes, so relative and absolute forms stay as written.
      size_t slash = ref.text.rfind('/');
      size_t name_at = slash == std::string_view::npos ? ref.begin : ref.begin + slash + 1;
      text.append(src->text, at, name_at - at);
      text += it->second.substr(it->second.rfind('/') + 1);
      at = ref.end;
    }
    text.append(src->text, at);
    std::string url = "/" + (renamed.contains(path) ? renamed[path] : path);
    if (!urls.insert(url).second) return fail("two files of web/ would be served as " + url);
    out.push_back({url, std::move(text), content_type_of(path)});
  }
  std::sort(out.begin(), out.end(), [](const Packed& a, const Packed& b) { return a.url < b.url; });
  return out;
}

}  // namespace drawlyne::assetpack
