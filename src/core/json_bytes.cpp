#include "json_bytes.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace core {
namespace {

// Every byte's decimal digits followed by a comma, padded to four characters, and the length
// that counts.
struct ByteText {
  std::array<char, 4> chars{};
  std::uint8_t length = 0;
};

constexpr std::array<ByteText, 256> make_byte_texts() {
  std::array<ByteText, 256> table{};
  for (int b = 0; b < 256; ++b) {
    ByteText& t = table[static_cast<std::size_t>(b)];
    int n = 0;
    if (b >= 100) t.chars[static_cast<std::size_t>(n++)] = static_cast<char>('0' + b / 100);
    if (b >= 10) t.chars[static_cast<std::size_t>(n++)] = static_cast<char>('0' + b / 10 % 10);
    t.chars[static_cast<std::size_t>(n++)] = static_cast<char>('0' + b % 10);
    t.chars[static_cast<std::size_t>(n++)] = ',';
    t.length = static_cast<std::uint8_t>(n);
  }
  return table;
}

constexpr std::array<ByteText, 256> kByteTexts = make_byte_texts();

std::size_t byte_array_text_size(const Json::binary_t& bytes) {
  if (bytes.empty()) return 2;
  std::size_t size = 1;  // "[" and, in place of the last comma, "]"
  for (std::uint8_t b : bytes) size += kByteTexts[b].length;
  return size;
}

// Writes the array at `out`, which has room for byte_array_text_size(bytes) characters and at
// least three more (every byte's four characters are copied whole).
char* write_byte_array(char* out, const Json::binary_t& bytes) {
  *out++ = '[';
  for (std::uint8_t b : bytes) {
    std::memcpy(out, kByteTexts[b].chars.data(), 4);
    out += kByteTexts[b].length;
  }
  if (!bytes.empty()) --out;  // the last comma
  *out++ = ']';
  return out;
}

// Bytes per slice when a byte array is written piece by piece: at most four characters each.
constexpr std::size_t kSliceBytes = std::size_t{1} << 18;

// Hands the array text of `bytes` to `sink` in slices, through `buffer` (made on first use and
// kept for the answer's other byte arrays).
void stream_byte_array(const Json::binary_t& bytes, std::unique_ptr<char[]>& buffer,
                       const std::function<void(std::string_view)>& sink) {
  if (bytes.empty()) {
    sink("[]");
    return;
  }
  // Not cleared: every character handed on is written first.
  if (!buffer) buffer.reset(new char[kSliceBytes * 4 + 8]);
  char* at = buffer.get();
  *at++ = '[';
  for (std::size_t first = 0; first < bytes.size(); first += kSliceBytes) {
    std::size_t end = std::min(bytes.size(), first + kSliceBytes);
    for (std::size_t i = first; i < end; ++i) {
      const ByteText& t = kByteTexts[bytes[i]];
      std::memcpy(at, t.chars.data(), 4);
      at += t.length;
    }
    if (end == bytes.size()) at[-1] = ']';  // in place of the last comma
    sink(std::string_view(buffer.get(), static_cast<std::size_t>(at - buffer.get())));
    at = buffer.get();
  }
}

std::string dump_scalar(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The answer as a list of pieces: texts, and the byte arrays between them.
struct Piece {
  std::string text;
  Json::binary_t* bytes = nullptr;
};

class Pieces {
 public:
  void add(Json& value) {
    switch (value.type()) {
      case Json::value_t::object: {
        text() += '{';
        bool first = true;
        for (auto& [key, item] : value.items()) {
          if (!first) text() += ',';
          first = false;
          text() += dump_scalar(Json(key));
          text() += ':';
          add(item);
        }
        text() += '}';
        return;
      }
      case Json::value_t::array: {
        text() += '[';
        bool first = true;
        for (auto& item : value) {
          if (!first) text() += ',';
          first = false;
          add(item);
        }
        text() += ']';
        return;
      }
      case Json::value_t::string: {
        // Written straight into the answer and let go at once: a long text (a file's base64)
        // is never held in more than two copies.
        std::string& out = text();
        out.reserve(out.size() + value.get_ref<const std::string&>().size() + 2);
        nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                                  Json::error_handler_t::replace);
        writer.dump(value, false, false, 0);
        std::string().swap(value.get_ref<std::string&>());
        return;
      }
      case Json::value_t::binary:
        if (is_byte_array(value)) {
          pieces_.push_back({{}, &value.get_binary()});
          return;
        }
        [[fallthrough]];
      default:
        text() += dump_scalar(value);
    }
  }

  void stream(const std::function<void(std::string_view)>& sink) {
    std::unique_ptr<char[]> buffer;
    for (auto& p : pieces_) {
      if (p.bytes) {
        stream_byte_array(*p.bytes, buffer, sink);
        Json::binary_t().swap(*p.bytes);
      } else if (!p.text.empty()) {
        sink(p.text);
        std::string().swap(p.text);
      }
    }
  }

  std::string join() {
    if (pieces_.size() == 1 && !pieces_.front().bytes) return std::move(pieces_.front().text);
    std::size_t size = 0;
    for (const auto& p : pieces_) size += p.bytes ? byte_array_text_size(*p.bytes) : p.text.size();
    std::string out;
    // Room for the last byte's whole four characters; the string is cut to `size` at the end.
    out.resize_and_overwrite(size + 3, [&](char* data, std::size_t) {
      char* at = data;
      for (auto& p : pieces_) {
        if (p.bytes) {
          at = write_byte_array(at, *p.bytes);
          Json::binary_t().swap(*p.bytes);  // give the memory back before the next one is written
        } else {
          // Pieces are laid end to end; the string keeps its own terminator after the last one.
          std::memcpy(at, p.text.data(), p.text.size());  // NOLINT(bugprone-not-null-terminated-result)
          at += p.text.size();
          std::string().swap(p.text);
        }
      }
      return static_cast<std::size_t>(at - data);
    });
    return out;
  }

 private:
  std::string& text() {
    if (pieces_.empty() || pieces_.back().bytes) pieces_.emplace_back();
    return pieces_.back().text;
  }

  std::vector<Piece> pieces_;
};

}  // namespace

Json byte_array(std::string_view bytes) {
  // Through byte pointers, so that the copy is one memmove rather than a loop over chars.
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  return Json::binary(Json::binary_t::container_type(data, data + bytes.size()), kByteArraySubtype);
}

Json byte_array(std::vector<std::uint8_t>&& bytes) {
  return Json::binary(std::move(bytes), kByteArraySubtype);
}

bool is_byte_array(const Json& value) {
  if (!value.is_binary()) return false;
  const auto& b = value.get_binary();
  return b.has_subtype() && b.subtype() == kByteArraySubtype;
}

std::string dump_answer(Json value) {
  Pieces pieces;
  pieces.add(value);
  return pieces.join();
}

void write_answer(Json value, const std::function<void(std::string_view)>& sink) {
  Pieces pieces;
  pieces.add(value);
  pieces.stream(sink);
}

}  // namespace core
