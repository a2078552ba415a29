/*
 * Turns a call's JSON arguments into typed values for plugin commands. find_argument treats
 * several cases alike as absent: arguments that are not an object, a missing key, and a null
 * value. So a null required argument fails the same way as a missing one. Each reader turns a
 * failure into an error built by argument_error, which names the command, the argument and the
 * type expected.
 */
#pragma once
// Reading typed command arguments out of a call's JSON object, with errors that name the
// command and the argument.
#include <optional>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "platform/plugin.hpp"
#include "platform/result.hpp"

namespace platform::plugins {

// For a call to "confirm" with no message, this gives "command confirm: argument message must be a
// string".
inline Error argument_error(const CommandCall& call, const char* name, const char* expected) {
  return make_error("command " + call.command + ": argument " + name + " must be " + expected);
}

inline const Json* find_argument(const CommandCall& call, const char* name) {
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(name);
  return it == call.args.end() || it->is_null() ? nullptr : &*it;
}

inline Result<std::string> string_argument(const CommandCall& call, const char* name) {
  const Json* v = find_argument(call, name);
  if (!v || !v->is_string()) return argument_error(call, name, "a string");
  return v->get<std::string>();
}

// Absent or null gives nothing; any other value must be a string.
inline Result<std::optional<std::string>> optional_string_argument(const CommandCall& call, const char* name) {
  const Json* v = find_argument(call, name);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return argument_error(call, name, "a string");
  return std::optional<std::string>(v->get<std::string>());
}

// One non-string item fails the whole list with the same message as a wrong outer type. An empty
// array gives an empty list.
inline Result<std::vector<std::string>> string_list_argument(const CommandCall& call, const char* name) {
  const Json* v = find_argument(call, name);
  if (!v || !v->is_array()) return argument_error(call, name, "a list of strings");
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const Json& item : *v) {
    if (!item.is_string()) return argument_error(call, name, "a list of strings");
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace platform::plugins
