/*
 * Pins the texts, codes and remedy lists made by the YeniZorvanHata constructor functions, and the
 * serialised forms of ZorvanHata. Each tabled constructor fills category, code, title, message,
 * system message and a remedy map of user and developer hints. Absent optional fields are left out
 * of both ToJson and ToValue, and ToValue keeps the declared field order.
 */
#include "sistem/zorvan_ctx/zorvan_hata/zorvan_hata.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace zorvan::sistem::zorvan_ctx::zorvan_hata {
namespace {

// One row per constructor; for each remedy list it checks the length and one entry at a chosen
// index rather than the whole list.
struct ConstructorCase {
    const char* name;
    // Captureless lambdas in the table convert to this plain function pointer.
    ZorvanHata (*make)();
    std::int64_t kod;
    const char* baslik;
    const char* mesaj;
    const char* sistemMesaji;
    // The Count fields are list lengths; the Index fields pick the entry compared with the
    // matching Text field.
    std::size_t kullaniciCount;
    std::size_t kullaniciIndex;
    const char* kullaniciText;
    std::size_t yazilimciCount;
    std::size_t yazilimciIndex;
    const char* yazilimciText;
};

// Arguments carry "%s"/"%d" to prove they are spliced in, not used as formats.
const ConstructorCase kConstructorCases[] = {
    {"KomutCalistirilirken",
     [] { return YeniZorvanHataKomutCalistirilirkenHata("/api/%s", "bağlantı koptu %d"); },
     50010000, "Komut Çalıştırılırken Hata", "/api/%s Adresi Tanımlanmamış", "bağlantı koptu %d",
     3, 0, "Bir Kaç Kere Daha Deneyin.",
     4, 3, "Sorun Hala devam Ediyorsa Bizimle İletişime Geçiniz."},
    {"TurHatasi", [] { return YeniZorvanHataTurHatasi("yaş%v"); },
     10010002, "yaş%v", "yaş%v Alanı Yanlış Tanımlanmış", "yaş%v Alanı Yanlış Tanımlanmış",
     3, 2, "Sorun Devam Ediyorsa Yazılım Sahibi İle İletişime Geçin.Sistemsel Değişiklikler Olabilir",
     4, 2, "Sorun Devam Ediyorsa Api Değişim Günlüklerini Kontrol Ediniz Ve Değişimleri Uygulayınız."},
    {"BosHatasi", [] { return YeniZorvanHataBosHatasi("ePosta"); },
     10010002, "ePosta", "ePosta Alanı Boş Tanımlanmış", "ePosta Alanı Boş Tanımlanmış",
     3, 1, "Girdiğiniz Bilgileri Kontrol Ediniz",
     4, 0, "Bir Kaç Kere Daha Request Edin."},
    {"AyniDegil", [] { return YeniZorvanHataAyniDegilHatasi("parola", "parolaTekrar"); },
     10010003, "parola Hatalı",
     "Lütfen parola ve parolaTekrar alanına girdiğiniz bilgileri kontrol ediniz. Aynı olması gerekir.",
     "parola alanı yanlış tanımlanmış",
     2, 0, "Girdiğiniz Değerleri Kontrol Edin. Aynı Olmalı",
     3, 1, "Gerekirse hata ayıklama modunu kullanın"},
    {"KullaniciMevcut", [] { return YeniZorvanHataKullaniciMevcutHatasi("ayşe"); },
     10010005, "ayşe Hatalı", "ayşe Kodlu kullanici Sistemde Zaten Mevcut.", "Yok",
     2, 1, "Sorun Hala devam Ediyorsa Sistem Yöneticinizle İletişime Geçiniz",
     2, 1, "Sorun Hala devam Ediyorsa Bizimle İletişime Geçiniz"},
    {"EPostaMevcut", [] { return YeniZorvanHataEPostaMevcutHatasi("a@b.com"); },
     10010005, "E-Posta Daha Önce Kullanılmış", "a@b.com Adresi Daha Önce Bir Hesapla İlişkilendirilmiş.", "Yok",
     3, 1, "Sisteme Daha Önceden Üye Olduysanız Şifrenizi Sıfırlayınız",
     3, 2, "Sorun Hala devam Ediyorsa Bizimle İletişime Geçiniz"},
    {"KullaniciBulunamadi", [] { return YeniZorvanHataKullaniciBulunamadiHatasi("çağrı"); },
     10010002, "Kullanıcı Bulunamadı", "çağrı Kullanıcısı Bulunamadı", "Sistemde çağrı Kullanıcısı Bulunamadı",
     3, 0, "Bir Kaç Kere Daha Deneyin.",
     4, 1, "Request Ettiğiniz Parametreleri Tekrar Gözden Geçirin"},
    {"ParolaHatali", [] { return YeniZorvanHataParolaHataliHatasi(); },
     10010002, "Hatalı Parola", "Girdiğiniz Bilgileri Kontrol Ediniz", "Girdiğiniz Parolanızı Tekrar Giriniz",
     3, 0, "İstenen Başka Bilgi Var İse Kullanıcı Adı vb. Gibi Onlarıda Kontrol Ediniz.",
     4, 3, "Sorun Hala devam Ediyorsa Bizimle İletişime Geçiniz."},
    {"AnlasmaOnaylama", [] { return YeniZorvanHataAnlasmaOnaylama(); },
     10010001, "Anlaşma Onayı", "Lütfen Sözleşmeyi Onaylayın", "Yok",
     2, 0, "İstenen Sözleşmeleri Onaylayın.",
     3, 1, "Apiyi Sağladığınız kullanicinın Sözleşmesinin Onaylandığından Emin Olun"},
};

TEST(ZorvanHataConstructors, FillEveryFieldAsTabled) {
    // SCOPED_TRACE tags each failure with the row name, since every row runs in this one loop.
    for (const auto& c : kConstructorCases) {
        SCOPED_TRACE(c.name);
        const ZorvanHata h = c.make();
        // Each tabled constructor uses the same category and exactly the two remedy keys kullanici
        // and yazilimci.
        EXPECT_EQ(h.Kategori, "Zorvan Sistem");
        EXPECT_EQ(h.Kod, c.kod);
        EXPECT_EQ(h.Baslik, c.baslik);
        EXPECT_EQ(h.Mesaj, c.mesaj);
        EXPECT_EQ(h.SistemMesaji, c.sistemMesaji);
        ASSERT_TRUE(h.Cozumler.has_value());
        // The ASSERTs stop the row before at() or indexing can throw or read past the end.
        ASSERT_EQ(h.Cozumler->size(), 2u);
        const auto& kullanici = h.Cozumler->at("kullanici");
        const auto& yazilimci = h.Cozumler->at("yazilimci");
        ASSERT_EQ(kullanici.size(), c.kullaniciCount);
        ASSERT_EQ(yazilimci.size(), c.yazilimciCount);
        EXPECT_EQ(kullanici[c.kullaniciIndex], c.kullaniciText);
        EXPECT_EQ(yazilimci[c.yazilimciIndex], c.yazilimciText);
    }
}

TEST(ZorvanHataConstructors, GivenMessageReplacesDefaultOnly) {
    // The optional third argument replaces only Mesaj; the title and system message are still
    // built from the field names.
    const ZorvanHata ayni = YeniZorvanHataAyniDegilHatasi("a", "b", "özel %s");
    EXPECT_EQ(ayni.Mesaj, "özel %s");
    EXPECT_EQ(ayni.Baslik, "a Hatalı");
    EXPECT_EQ(ayni.SistemMesaji, "a alanı yanlış tanımlanmış");

    // The same holds for the user and e-mail constructors, whose SistemMesaji stays Yok.
    const ZorvanHata kullanici = YeniZorvanHataKullaniciMevcutHatasi("ali", std::string("var"));
    EXPECT_EQ(kullanici.Mesaj, "var");
    EXPECT_EQ(kullanici.Baslik, "ali Hatalı");

    const ZorvanHata eposta = YeniZorvanHataEPostaMevcutHatasi("x@y", "kullanılmış");
    EXPECT_EQ(eposta.Mesaj, "kullanılmış");
    EXPECT_EQ(eposta.SistemMesaji, "Yok");
}

TEST(ZorvanHataConstructors, EachCallBuildsItsOwnLists) {
    ZorvanHata first = YeniZorvanHataParolaHataliHatasi();
    (*first.Cozumler)["kullanici"][0] = "değişti";
    (*first.Cozumler)["yazilimci"].clear();

    // Changing the first result must not show in a fresh one, which proves the remedy lists are
    // built for each call rather than shared between results.
    const ZorvanHata second = YeniZorvanHataParolaHataliHatasi();
    EXPECT_EQ(second.Cozumler->at("kullanici")[0],
              "İstenen Başka Bilgi Var İse Kullanıcı Adı vb. Gibi Onlarıda Kontrol Ediniz.");
    EXPECT_EQ(second.Cozumler->at("yazilimci").size(), 4u);
    // The same remedy list shared by several constructors is not shared data either.
    EXPECT_EQ(YeniZorvanHataTurHatasi("x").Cozumler->at("yazilimci").size(), 4u);
}

TEST(ZorvanHataJson, WritesFieldsInDeclaredOrder) {
    // The remedy lists here are pinned in full content and order, not just one entry as in the
    // table.
    EXPECT_EQ(YeniZorvanHataAnlasmaOnaylama().ToJson(),
              R"({"kategori":"Zorvan Sistem","kod":10010001,"baslik":"Anlaşma Onayı",)"
              R"("mesaj":"Lütfen Sözleşmeyi Onaylayın","sistemMesaji":"Yok",)"
              R"("cozumler":{"kullanici":["İstenen Sözleşmeleri Onaylayın.",)"
              R"("Sorun Hala devam Ediyorsa Sistem Yöneticinizle İletişime Geçiniz"],)"
              R"("yazilimci":["Sisteminize Tanımlanan Tüm Sözleşmeleri Onaylayın",)"
              R"("Apiyi Sağladığınız kullanicinın Sözleşmesinin Onaylandığından Emin Olun",)"
              R"("Sorun Hala devam Ediyorsa Bizimle İletişime Geçiniz"]}})");
}

TEST(ZorvanHataJson, LeavesOutAbsentFields) {
    struct Case {
        ZorvanHata hata;
        const char* expected;
    };
    ZorvanHata onlyKod;
    onlyKod.Kod = 7;
    ZorvanHata mesajAndCozum;
    mesajAndCozum.Mesaj = "a \"b\"";
    mesajAndCozum.Cozumler = CozumMap{{"yazilimci", {"y"}}};
    ZorvanHata baslikEmpty;
    baslikEmpty.Baslik = "";  // present though empty: still written
    // Absence, not emptiness, decides what is left out: an unset field is dropped, while an empty
    // Baslik is written; quotes in Mesaj are escaped.
    const Case cases[] = {
        {ZorvanHata{}, "{}"},
        {onlyKod, R"({"kod":7})"},
        {mesajAndCozum, R"({"mesaj":"a \"b\"","cozumler":{"yazilimci":["y"]}})"},
        {baslikEmpty, R"({"baslik":""})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.hata.ToJson(), c.expected);
}

TEST(ZorvanHataJson, ArrayJoinsRecords) {
    ZorvanHata a;
    a.Kod = 1;
    ZorvanHata b;
    b.Mesaj = "m";
    // The free ToJson over an ArrayZorvanHata writes each record's own JSON between brackets, and
    // [] for none.
    EXPECT_EQ(ToJson(ArrayZorvanHata{}), "[]");
    EXPECT_EQ(ToJson(ArrayZorvanHata{a, b}), R"([{"kod":1},{"mesaj":"m"}])");
}

TEST(ZorvanHataValue, KeepsFieldOrderAndKinds) {
    // ToValue follows ToJson's field order and keeps kod as an integer.
    const platform::value::Value v = YeniZorvanHataBosHatasi("ad").ToValue();
    ASSERT_TRUE(v.is_map());
    std::vector<std::string> keys;
    for (const auto& [key, _] : v.as_map()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"kategori", "kod", "baslik", "mesaj", "sistemMesaji", "cozumler"}));
    EXPECT_EQ(v.as_map().find("kod")->as_int(), 10010002);
    const auto& cozumler = v.as_map().find("cozumler")->as_map();
    EXPECT_EQ(cozumler.find("kullanici")->as_list().size(), 3u);
    EXPECT_EQ(cozumler.find("yazilimci")->as_list()[0].as_string(), "Bir Kaç Kere Daha Request Edin.");

    // A record with every field unset becomes an empty map.
    EXPECT_TRUE(ZorvanHata{}.ToValue().as_map().empty());
}

}  // namespace
}  // namespace zorvan::sistem::zorvan_ctx::zorvan_hata
