#pragma once

#include <optional>
#include <string>

#include "platform/value/value.hpp"
#include "sistem/zorvan_ctx/zorvan_hata/zorvan_hata.hpp"

namespace zorvan::sistem::zorvan_ctx::zorvan_cevap {

// The status part of every answer.
struct ZorvanDurum {
    std::optional<int> Kodu;
    bool Tamamlandi = false;
    std::string Mesaj;
    bool Hata = false;
    zorvan_hata::ArrayZorvanHata Hatalar;

    // All members in field order; "kodu" is null when unset and "hatalar"
    // null when there are no errors.
    std::string ToJson() const;
};

// The envelope every JSON answer is wrapped in.
struct ZorvanCevap {
    ZorvanDurum Durum;
    platform::value::Value Sonuc;  // null when unset

    void AyarlaDurumKodu(int kod) { Durum.Kodu = kod; }

    // {"durum":{...},"sonuc":...}; maps inside "sonuc" come out with their
    // keys ascending. Throws platform::value::JsonWriteError for a value JSON
    // cannot hold (NaN, infinities).
    std::string ToJson() const;
};

}  // namespace zorvan::sistem::zorvan_ctx::zorvan_cevap
