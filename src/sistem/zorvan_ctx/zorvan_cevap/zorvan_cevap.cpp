/*
 * Serializes the envelope with object writers. The status object is built first and embedded raw
 * under "durum", then the result is written under "sonuc".
 */
#include "sistem/zorvan_ctx/zorvan_cevap/zorvan_cevap.hpp"

#include "platform/value/json.hpp"

namespace zorvan::sistem::zorvan_ctx::zorvan_cevap {

namespace value = platform::value;

std::string ZorvanDurum::ToJson() const {
    std::string out;
    value::JsonObjectWriter w(out);
    w.field("kodu", Kodu ? value::Value(*Kodu) : value::Value());
    w.field("tamamlandi", Tamamlandi);
    w.field("mesaj", Mesaj);
    w.field("hata", Hata);
    // An empty error list is written as null rather than as [].
    if (Hatalar.empty()) {
        w.raw_field("hatalar", "null");
    } else {
        w.raw_field("hatalar", zorvan_hata::ToJson(Hatalar));
    }
    w.close();
    return out;
}

std::string ZorvanCevap::ToJson() const {
    std::string out;
    value::JsonObjectWriter w(out);
    // raw_field inserts the already-serialized status text unchanged, so it must be complete JSON.
    w.raw_field("durum", Durum.ToJson());
    w.field("sonuc", Sonuc);
    w.close();
    return out;
}

}  // namespace zorvan::sistem::zorvan_ctx::zorvan_cevap
