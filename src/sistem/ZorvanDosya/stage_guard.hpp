#pragma once

#include <exception>
#include <string>
#include <utility>

#include "sistem/ZorvanDosya/process_controller.hpp"

namespace zorvan::sistem::ZorvanDosya {

// The text of the exception being handled: what() for standard ones, the
// text of a thrown C string, "unknown error" otherwise. Call inside catch.
inline std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const char* text) {
    return text;
  } catch (...) {
    return "unknown error";
  }
}

// Runs a stage body; an exception escaping it becomes an ERROR event whose
// message is `prefix` followed by the exception's text.
template <class Body>
void guarded_stage(const ZorvanDosya& dosya, const char* step, const char* prefix, Body&& body) {
  try {
    std::forward<Body>(body)();
  } catch (...) {
    std::string why = current_exception_text();
    emitEvent(dosya, EventError, prefix + why, step, std::nullopt, 0, why);
  }
}

}  // namespace zorvan::sistem::ZorvanDosya
