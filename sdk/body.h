// Request bodies and reply targets of the client.
//
//   c.DoContext(ctx, "POST", "/v1/volumes", spec, &created);       // a record: JSON
//   c.DoContext(ctx, "PATCH", path, sdk::MergePatch{bytes}, &obj);  // merge patch as is
//   c.DoContext(ctx, "PUT", path, sdk::OctetStream{blob}, nullptr); // raw bytes
//   c.DoContext(ctx, "PUT", path, sdk::OctetStreamFrom{n, open}, &obj); // raw bytes, read as sent
//   c.DoContext(ctx, "POST", path, sdk::Bytes{yamlText}, nullptr);  // bytes as YAML
//   c.DoContext(ctx, "POST", path, sdk::Body::json(text), nullptr); // JSON already encoded
//   c.DoContext(ctx, "PUT", path, sdk::Body::sensitiveJSON(std::move(secretJSON)), &out);
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json_fwd.hpp>

#include "internal/record/record.h"
#include "internal/sensitive/bytes.h"

namespace vost::httpx {
class BodyReader;
}

namespace vost::sdk {

// Sent as they are, as "application/merge-patch+json".
struct MergePatch {
  std::string bytes;
};
// Sent as they are, as "application/octet-stream".
struct OctetStream {
  std::string bytes;
};
// Bytes read as they are sent, from where the caller keeps them (an upload's
// chunk, read from its file at its offset), as "application/octet-stream":
// open() gives a reader of exactly length bytes, and is called again for each
// resend. No copy of the bytes is held, however long they are.
struct OctetStreamFrom {
  int64_t length = 0;
  std::function<std::shared_ptr<httpx::BodyReader>()> open;
};
// A plain byte sequence: sent as it is, as "application/yaml".
struct Bytes {
  std::string bytes;
};

class Body {
 public:
  // No body.
  Body() = default;
  Body(std::nullptr_t) {}
  Body(MergePatch m) : present_(true), type_("application/merge-patch+json"), bytes_(std::move(m.bytes)) {}
  Body(OctetStream o) : present_(true), type_("application/octet-stream"), bytes_(std::move(o.bytes)) {}
  Body(Bytes b) : present_(true), type_("application/yaml"), bytes_(std::move(b.bytes)) {}
  Body(OctetStreamFrom f)
      : present_(true), type_("application/octet-stream"), length_(f.length), open_(std::move(f.open)) {}
  // A JSON value kept as received is sent as it is.
  Body(const rec::RawJSON& raw) : Body(json(raw.bytes())) {}
  // A JSON document (key order kept).
  Body(const nlohmann::ordered_json& doc);
  // Any other value: its JSON encoding (a failure is thrown before anything is sent).
  template <class T>
    requires(!std::is_same_v<T, nlohmann::ordered_json> && !std::is_same_v<T, Body> &&
             !std::is_same_v<T, OctetStreamFrom>)
  Body(const T& v) : Body(json(rec::encodeCompact(v))) {}

  // Bytes that are already JSON.
  static Body json(std::string text) {
    Body b;
    b.present_ = true;
    b.type_ = "application/json";
    b.bytes_ = std::move(text);
    return b;
  }

  // JSON that carries a secret: a borrowed body whose bytes it holds itself.
  // The request (and its resend after a 401) reads them from this one buffer
  // and keeps no copy of its own, so they are wiped when the last holder,
  // this body or a request still being sent, lets them go.
  static Body sensitiveJSON(sensitive::Bytes text) {
    Body b;
    b.present_ = true;
    b.borrowed_ = true;
    b.type_ = "application/json";
    b.secret_ = std::make_shared<const sensitive::Bytes>(std::move(text));
    b.view_ = b.secret_->view();
    return b;
  }

  bool present() const { return present_; }
  // The bytes are read in place and never copied: a secret's (sensitiveJSON).
  bool borrowed() const { return borrowed_; }
  // Read as they are sent (OctetStreamFrom): opener() makes the reader,
  // length() says how many bytes it gives; bytes() is empty.
  bool streamed() const { return static_cast<bool>(open_); }
  const std::function<std::shared_ptr<httpx::BodyReader>()>& opener() const { return open_; }
  int64_t length() const { return length_; }
  const std::string& contentType() const { return type_; }
  // The bytes, also those of a borrowed body.
  std::string_view bytes() const { return borrowed_ ? view_ : std::string_view(bytes_); }
  // What keeps a sensitive body's bytes alive; null for any other.
  const std::shared_ptr<const sensitive::Bytes>& secret() const { return secret_; }

 private:
  bool present_ = false;
  bool borrowed_ = false;
  std::string type_;
  std::string bytes_;
  // A borrowed body's bytes: the caller's, or those of secret_.
  std::string_view view_;
  std::shared_ptr<const sensitive::Bytes> secret_;
  int64_t length_ = 0;
  std::function<std::shared_ptr<httpx::BodyReader>()> open_;
};

// Where a reply body goes: nothing, a record or any JSON-decodable value
// (decoded into, so fields the reply leaves out keep their values), or a
// JSON document.
class Out {
 public:
  Out() = default;
  Out(std::nullptr_t) {}
  Out(nlohmann::ordered_json* doc);
  template <class T>
  requires(!std::is_same_v<T, nlohmann::ordered_json>) Out(T* p) {
    if (p) decode_ = [p](std::string_view body) { rec::decodeInto(body, *p); };
  }

  explicit operator bool() const { return static_cast<bool>(decode_); }
  void decode(std::string_view body) const { decode_(body); }

 private:
  std::function<void(std::string_view)> decode_;
};

}  // namespace vost::sdk
