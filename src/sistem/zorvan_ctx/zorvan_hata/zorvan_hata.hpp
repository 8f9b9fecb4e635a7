#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value/value.hpp"

namespace zorvan::sistem::zorvan_ctx::zorvan_hata {

// Remedies by audience ("kullanici", "yazilimci"). Ordered by key, which
// also puts "kullanici" before "yazilimci" in every output.
using CozumMap = std::map<std::string, std::vector<std::string>>;

// One error as clients receive it. Every field is optional; absent ones are
// left out of the JSON.
struct ZorvanHata {
    std::optional<std::string> Kategori;
    std::optional<std::int64_t> Kod;
    std::optional<std::string> Baslik;
    std::optional<std::string> Mesaj;
    std::optional<std::string> SistemMesaji;
    std::optional<CozumMap> Cozumler;

    // Compact JSON with the members in field order. Invalid UTF-8 in texts
    // comes out as U+FFFD.
    std::string ToJson() const;
    // The same record as a generic map (keys in field order).
    platform::value::Value ToValue() const;

    bool operator==(const ZorvanHata&) const = default;
};

using ArrayZorvanHata = std::vector<ZorvanHata>;

// A JSON array of the errors; "[]" when empty (whether an empty list is
// written as null is up to the enclosing record).
std::string ToJson(const ArrayZorvanHata& hatalar);

ZorvanHata YeniZorvanHataKomutCalistirilirkenHata(std::string_view adres, std::string_view hata);
ZorvanHata YeniZorvanHataTurHatasi(std::string_view alanAdi);
ZorvanHata YeniZorvanHataBosHatasi(std::string_view alanAdi);
ZorvanHata YeniZorvanHataAyniDegilHatasi(std::string_view alan1, std::string_view alan2,
                                         std::optional<std::string_view> mesaj1 = std::nullopt);
ZorvanHata YeniZorvanHataKullaniciMevcutHatasi(std::string_view kullaniciAdi,
                                               std::optional<std::string_view> mesaj1 = std::nullopt);
ZorvanHata YeniZorvanHataEPostaMevcutHatasi(std::string_view ePostaAdresi,
                                            std::optional<std::string_view> mesaj1 = std::nullopt);
ZorvanHata YeniZorvanHataKullaniciBulunamadiHatasi(std::string_view kulaniciAdi);
ZorvanHata YeniZorvanHataParolaHataliHatasi();
ZorvanHata YeniZorvanHataAnlasmaOnaylama();

}  // namespace zorvan::sistem::zorvan_ctx::zorvan_hata
