/*
 * Tests the HTTP status text table and the ZorvanCevap response envelope. The table holds standard
 * codes plus codes of its own, such as 460 and 600. ZorvanCevap's ToJson writes a durum object
 * with code, completion flag, message, error flag and error list, followed by the sonuc result.
 */
#include "sistem/zorvan_ctx/zorvan_cevap/durum_mesajlari.hpp"
#include "sistem/zorvan_ctx/zorvan_cevap/zorvan_cevap.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "platform/value/json.hpp"

namespace zorvan::sistem::zorvan_ctx::zorvan_cevap {
namespace {

namespace value = platform::value;

TEST(DurumMesajlari, HoldsStandardAndOwnCodes) {
    // The count pins the table's size, so adding or removing any code breaks this line as well as
    // the lookups.
    EXPECT_EQ(durumMesajlari().size(), 91u);
    struct Case {
        int kod;
        const char* text;
    };
    const Case cases[] = {
        {100, "Continue"},
        {103, "Early Hints"},
        {203, "Non-Authoritative Information"},
        {226, "IM Used"},
        {308, "Permanent Redirect"},
        {418, "I'm a teapot"},
        {429, "Too Many Requests"},
        {505, "HTTP Version Not Supported"},
        {460, "Email Not Verified"},
        {487, "WebSocket Close TLS Error"},
        {496, "CSRF Token Invalid"},
        {499, "Zorvan Durum"},
        {600, "Database Connection Error"},
        {605, "Server Maintenance Mode"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(durumMesaji(c.kod), c.text) << c.kod;
    }
}

TEST(DurumMesajlari, UnknownCodesHaveNoText) {
    // Gaps inside otherwise filled ranges, such as 306, 488 and 606, must stay unknown, and
    // durumMesaji must agree with the table's contains.
    for (int kod : {0, -1, 306, 421, 423, 488, 497, 511, 606, 700}) {
        EXPECT_EQ(durumMesaji(kod), std::nullopt) << kod;
        EXPECT_FALSE(durumMesajlari().contains(kod)) << kod;
    }
}

TEST(ZorvanCevapJson, EmptyEnvelopeWritesNulls) {
    EXPECT_EQ(ZorvanCevap{}.ToJson(),
              R"({"durum":{"kodu":null,"tamamlandi":false,"mesaj":"","hata":false,"hatalar":null},"sonuc":null})");
}

TEST(ZorvanCevapJson, SuccessEnvelope) {
    ZorvanCevap cevap;
    cevap.AyarlaDurumKodu(200);
    cevap.Durum.Tamamlandi = true;
    cevap.Durum.Mesaj = "OK";
    EXPECT_EQ(cevap.ToJson(),
              R"({"durum":{"kodu":200,"tamamlandi":true,"mesaj":"OK","hata":false,"hatalar":null},"sonuc":null})");
}

TEST(ZorvanCevapJson, ErrorsAndMapResult) {
    ZorvanCevap cevap;
    cevap.AyarlaDurumKodu(463);
    cevap.Durum.Mesaj = "User Not Found";
    cevap.Durum.Hata = true;
    zorvan_hata::ZorvanHata a;
    a.Kod = 1;
    a.Mesaj = "ilk";
    zorvan_hata::ZorvanHata b;
    b.Baslik = "ikinci";
    cevap.Durum.Hatalar = {a, b};
    cevap.Sonuc = value::Map{
        {"zeta", 1},
        {"alfa", value::Map{{"y", true}, {"b", nullptr}}},
        {"orta", value::List{"ş", 2.5}},
    };
    EXPECT_EQ(cevap.ToJson(),
              R"({"durum":{"kodu":463,"tamamlandi":false,"mesaj":"User Not Found","hata":true,)"
              R"("hatalar":[{"kod":1,"mesaj":"ilk"},{"baslik":"ikinci"}]},)"
              R"("sonuc":{"alfa":{"b":null,"y":true},"orta":["ş",2.5],"zeta":1}})");
}

TEST(ZorvanCevap, AyarlaDurumKoduSetsOnlyTheCode) {
    ZorvanCevap cevap;
    cevap.Durum.Mesaj = "kalır";
    cevap.Durum.Tamamlandi = true;
    // The second call overwrites the first code and touches no other field.
    cevap.AyarlaDurumKodu(404);
    cevap.AyarlaDurumKodu(201);
    EXPECT_EQ(cevap.Durum.Kodu, 201);
    EXPECT_EQ(cevap.Durum.Mesaj, "kalır");
    EXPECT_TRUE(cevap.Durum.Tamamlandi);
    EXPECT_FALSE(cevap.Durum.Hata);
    EXPECT_TRUE(cevap.Sonuc.is_null());
}

TEST(ZorvanCevapJson, UnwritableResultThrows) {
    ZorvanCevap cevap;
    // NaN has no JSON form, so writing the result throws instead of producing text.
    cevap.Sonuc = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(cevap.ToJson(), value::JsonWriteError);
}

}  // namespace
}  // namespace zorvan::sistem::zorvan_ctx::zorvan_cevap
