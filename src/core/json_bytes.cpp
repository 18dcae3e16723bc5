#include "json_bytes.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <shared_mutex>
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

std::size_t byte_array_text_size(const json::binary_t& bytes) {
  if (bytes.empty()) return 2;
  std::size_t size = 1;  // "[" and, in place of the last comma, "]"
  for (std::uint8_t b : bytes) size += kByteTexts[b].length;
  return size;
}

// Writes the array at `out`, which has room for byte_array_text_size(bytes) characters and at
// least three more (every byte's four characters are copied whole).
char* write_byte_array(char* out, const json::binary_t& bytes) {
  *out++ = '[';
  for (std::uint8_t b : bytes) {
    std::memcpy(out, kByteTexts[b].chars.data(), 4);
    out += kByteTexts[b].length;
  }
  if (!bytes.empty()) --out;  // the last comma
  *out++ = ']';
  return out;
}

std::string dump_scalar(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

struct KeyOrders {
  std::shared_mutex mutex;
  std::vector<std::vector<std::string>> orders;
};

KeyOrders& key_orders() {
  static KeyOrders orders;
  return orders;
}

// The declared order for an object with exactly these keys, or null.
const std::vector<std::string>* declared_order(const json& object) {
  auto& all = key_orders();
  std::shared_lock lock(all.mutex);
  for (const auto& order : all.orders) {
    if (order.size() != object.size()) continue;
    if (std::ranges::all_of(order, [&](const std::string& k) { return object.contains(k); })) return &order;
  }
  return nullptr;
}

// The answer as a list of pieces: texts, and the byte arrays between them.
struct Piece {
  std::string text;
  json::binary_t* bytes = nullptr;
};

class Pieces {
 public:
  void add(json& value) {
    switch (value.type()) {
      case json::value_t::object: {
        text() += '{';
        bool first = true;
        if (const auto* order = value.size() > 1 ? declared_order(value) : nullptr) {
          for (const auto& key : *order) {
            if (!first) text() += ',';
            first = false;
            text() += dump_scalar(json(key));
            text() += ':';
            add(value[key]);
          }
          text() += '}';
          return;
        }
        for (auto& [key, item] : value.items()) {
          if (!first) text() += ',';
          first = false;
          text() += dump_scalar(json(key));
          text() += ':';
          add(item);
        }
        text() += '}';
        return;
      }
      case json::value_t::array: {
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
      case json::value_t::string: {
        // Written straight into the answer and let go at once: a long text (a file's base64)
        // is never held in more than two copies.
        std::string& out = text();
        out.reserve(out.size() + value.get_ref<const std::string&>().size() + 2);
        nlohmann::detail::serializer<json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                                  json::error_handler_t::replace);
        writer.dump(value, false, false, 0);
        std::string().swap(value.get_ref<std::string&>());
        return;
      }
      case json::value_t::binary:
        if (is_byte_array(value)) {
          pieces_.push_back({{}, &value.get_binary()});
          return;
        }
        [[fallthrough]];
      default:
        text() += dump_scalar(value);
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
          json::binary_t().swap(*p.bytes);  // give the memory back before the next one is written
        } else {
          std::memcpy(at, p.text.data(), p.text.size());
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

json byte_array(std::string_view bytes) {
  return json::binary(json::binary_t::container_type(bytes.begin(), bytes.end()), kByteArraySubtype);
}

bool is_byte_array(const json& value) {
  if (!value.is_binary()) return false;
  const auto& b = value.get_binary();
  return b.has_subtype() && b.subtype() == kByteArraySubtype;
}

void declare_key_order(std::vector<std::string> keys) {
  auto& all = key_orders();
  std::unique_lock lock(all.mutex);
  if (std::ranges::find(all.orders, keys) == all.orders.end()) all.orders.push_back(std::move(keys));
}

std::string dump_answer(json value) {
  Pieces pieces;
  pieces.add(value);
  return pieces.join();
}

}  // namespace core
