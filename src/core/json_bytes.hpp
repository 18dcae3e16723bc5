#pragma once
// Byte arrays in command answers. An answer that carries a file's bytes as a JSON array of numbers
// would need one JSON value per byte if built as a tree; instead the bytes ride in the tree as one
// marked binary value, and dump_answer writes them straight into the answer text as the array.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace core {

// The subtype that marks a binary value as "write me as an array of byte numbers".
inline constexpr std::uint64_t kByteArraySubtype = 0x4261;

// A value that dump_answer writes as [b0,b1,...] (each byte a number 0-255).
Json byte_array(std::string_view bytes);

// The same, taking the buffer over instead of copying it (a file read for an answer).
Json byte_array(std::vector<std::uint8_t>&& bytes);

// Whether `value` is such a byte array.
bool is_byte_array(const Json& value);

// The compact text of `value`, exactly as value.dump(-1, ' ', false, replace) writes it (objects in
// the order their keys were put in), except that byte arrays come out as arrays of numbers. Takes the
// value over so that each byte array's buffer is freed as soon as it has been written; the text is sized
// once, up front.
std::string dump_answer(Json value);

// The same text as dump_answer, handed to `sink` piece by piece in order: texts between byte
// arrays as they are, each byte array in slices of at most about 1 MiB. The whole text is never
// held at once, so an answer carrying large files goes out without a copy of its own size.
void write_answer(Json value, const std::function<void(std::string_view)>& sink);

}  // namespace core
