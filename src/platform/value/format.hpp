#pragma once

#include <string>

#include "platform/value/value.hpp"

namespace zorvan::platform::value {

// The default text form of a value, as log lines and error texts print it
// ("%v"): texts as they are, null as "<nil>", numbers in their shortest form
// (exponent form below 1e-4 and from 1e21 on), lists as "[a b]", maps as
// "map[k1:v1 k2:v2]" with keys in ascending order, ObjectIds as
// ObjectID("<hex>"), dates in RFC 3339, binary as "[1 2 3]".
std::string format_v(const Value& v);

// A stable name of the value's kind ("%T"): "<nil>", "bool", "int64",
// "float64", "string", "list", "map", "ObjectId", "date", "binary".
std::string type_name(const Value& v);

}  // namespace zorvan::platform::value
