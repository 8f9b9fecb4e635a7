/*
 * Builds the system's error records and their JSON. Each YeniZorvanHata constructor goes through
 * yeniHata, which sets the fixed category, a numeric code, a title, a user message, a system
 * message and a remedy map. The map holds one text list for the "kullanici" audience and one for
 * "yazilimci". Texts are joined with concat. ToJson and ToValue write only the members that are
 * set, always in the same order.
 */
#include "sistem/zorvan_ctx/zorvan_hata/zorvan_hata.hpp"

#include <initializer_list>
#include <span>
#include <utility>

#include "platform/value/json.hpp"

namespace zorvan::sistem::zorvan_ctx::zorvan_hata {

namespace value = platform::value;

namespace {

// Every record built here carries this category.
constexpr std::string_view kKategori = "Zorvan Sistem";

// Arguments are spliced in by concatenation, never used as a format, so a
// "%" inside them stays as it is.
std::string concat(std::initializer_list<std::string_view> parts) {
    // The total size is summed first so the result allocates only once.
    std::size_t size = 0;
    for (auto p : parts) size += p.size();
    std::string out;
    out.reserve(size);
    for (auto p : parts) out += p;
    return out;
}

using Texts = std::span<const std::string_view>;

// The remedy texts. Callers get fresh vectors every time, so one error's
// lists can be changed without touching another's.
constexpr std::string_view kKullanici1[] = {
    "Bir Kaç Kere Daha Deneyin.",
    "Girdiğiniz Bilgileri Kontrol Ediniz",
    "Sorun Devam Ediyorsa Yazılım Sahibi İle İletişime Geçin.Sistemsel Değişiklikler Olabilir",
};
// This list is the developer remedies for most constructors below; ParolaHatali pairs it with
// kKullanici5, which has no developer list of its own.
constexpr std::string_view kYazilimci1[] = {
    "Bir Kaç Kere Daha Request Edin.",
    "Request Ettiğiniz Parametreleri Tekrar Gözden Geçirin",
    "Sorun Devam Ediyorsa Api Değişim Günlüklerini Kontrol Ediniz Ve Değişimleri Uygulayınız.",
    "Sorun Hala devam Ediyorsa Bizimle İletişime Geçiniz.",
};
constexpr std::string_view kKullanici2[] = {
    "Girdiğiniz Değerleri Kontrol Edin. Aynı Olmalı",
    "Sorun Hala devam ediyorsa sistem yöneticinizle iletişime geçiniz",
};
constexpr std::string_view kYazilimci2[] = {
    "Girilen parametrelerin aynı olup olmadığını kontrol edin",
    "Gerekirse hata ayıklama modunu kullanın",
    "Sorun hala devam ediyorsa bizimle iletişime geçiniz",
};
constexpr std::string_view kKullanici3[] = {
    "Kullanıcı Adını Değiştirin",
    "Sorun Hala devam Ediyorsa Sistem Yöneticinizle İletişime Geçiniz",
};
constexpr std::string_view kYazilimci3[] = {
    "Kullanıcı Adını Değiştirin",
    "Sorun Hala devam Ediyorsa Bizimle İletişime Geçiniz",
};
constexpr std::string_view kKullanici4[] = {
    "Yeni Bir E-Posta Adresi Girin",
    "Sisteme Daha Önceden Üye Olduysanız Şifrenizi Sıfırlayınız",
    "Sorun Hala devam Ediyorsa Sistem Yöneticinizle İletişime Geçiniz",
};
constexpr std::string_view kYazilimci4[] = {
    "Yeni Bir E-Posta Adresi Girin",
    "Sisteme Daha Önceden Üye Olduysanız Şifrenizi Sıfırlayınız",
    "Sorun Hala devam Ediyorsa Bizimle İletişime Geçiniz",
};
constexpr std::string_view kKullanici5[] = {
    "İstenen Başka Bilgi Var İse Kullanıcı Adı vb. Gibi Onlarıda Kontrol Ediniz.",
    "Girdiğiniz Bilgileri Kontrol Ediniz",
    "Sorun Devam Ediyorsa Yazılım Sahibi İle İletişime Geçin.Sistemsel Değişiklikler Olabilir",
};
constexpr std::string_view kKullanici6[] = {
    "İstenen Sözleşmeleri Onaylayın.",
    "Sorun Hala devam Ediyorsa Sistem Yöneticinizle İletişime Geçiniz",
};
constexpr std::string_view kYazilimci6[] = {
    "Sisteminize Tanımlanan Tüm Sözleşmeleri Onaylayın",
    "Apiyi Sağladığınız kullanicinın Sözleşmesinin Onaylandığından Emin Olun",
    "Sorun Hala devam Ediyorsa Bizimle İletişime Geçiniz",
};

// Each of the two audience keys gets its own vector of owned strings, copied from the views.
CozumMap cozumler(Texts kullanici, Texts yazilimci) {
    return CozumMap{
        {"kullanici", std::vector<std::string>(kullanici.begin(), kullanici.end())},
        {"yazilimci", std::vector<std::string>(yazilimci.begin(), yazilimci.end())},
    };
}

// Strings are taken by value and moved in, so callers passing temporaries pay no extra copy.
ZorvanHata yeniHata(std::int64_t kod, std::string baslik, std::string mesaj, std::string sistemMesaji,
                    CozumMap cozum) {
    ZorvanHata h;
    h.Kategori = std::string(kKategori);
    h.Kod = kod;
    h.Baslik = std::move(baslik);
    h.Mesaj = std::move(mesaj);
    h.SistemMesaji = std::move(sistemMesaji);
    h.Cozumler = std::move(cozum);
    return h;
}

// Each audience's texts become a value list under the audience key. The result is rebuilt on every
// call, while the record itself keeps plain vectors.
value::Value cozumlerValue(const CozumMap& cozum) {
    value::Map m;
    for (const auto& [kitle, metinler] : cozum) {
        value::List liste(metinler.begin(), metinler.end());
        m.set(kitle, value::Value(std::move(liste)));
    }
    return value::Value(std::move(m));
}

}  // namespace

// Unset members are omitted rather than written as null, so a default record gives an empty
// object.
std::string ZorvanHata::ToJson() const {
    std::string out;
    value::JsonObjectWriter w(out);
    if (Kategori) w.field("kategori", *Kategori);
    if (Kod) w.field("kod", *Kod);
    if (Baslik) w.field("baslik", *Baslik);
    if (Mesaj) w.field("mesaj", *Mesaj);
    if (SistemMesaji) w.field("sistemMesaji", *SistemMesaji);
    if (Cozumler) w.field("cozumler", cozumlerValue(*Cozumler));
    w.close();
    return out;
}

// Same members and conditions as ToJson, but as a value to embed in other values instead of as
// text.
value::Value ZorvanHata::ToValue() const {
    value::Map m;
    if (Kategori) m.set("kategori", *Kategori);
    if (Kod) m.set("kod", *Kod);
    if (Baslik) m.set("baslik", *Baslik);
    if (Mesaj) m.set("mesaj", *Mesaj);
    if (SistemMesaji) m.set("sistemMesaji", *SistemMesaji);
    if (Cozumler) m.set("cozumler", cozumlerValue(*Cozumler));
    return value::Value(std::move(m));
}

// Joins the records' JSON with commas; an empty list gives "[]", although ZorvanDurum writes null
// before ever calling this.
std::string ToJson(const ArrayZorvanHata& hatalar) {
    std::string out = "[";
    for (std::size_t i = 0; i < hatalar.size(); ++i) {
        if (i > 0) out += ',';
        out += hatalar[i].ToJson();
    }
    out += ']';
    return out;
}

// The path goes into the user message, e.g. "/qapiv1/x" gives "/qapiv1/x Adresi Tanımlanmamış",
// and the handler's error text becomes the system message.
ZorvanHata YeniZorvanHataKomutCalistirilirkenHata(std::string_view adres, std::string_view hata) {
    return yeniHata(50010000, "Komut Çalıştırılırken Hata", concat({adres, " Adresi Tanımlanmamış"}),
                    std::string(hata), cozumler(kKullanici1, kYazilimci1));
}

// The title is the field name itself and both messages are the same text. The code 10010002 is
// shared with the empty-field, user-not-found and wrong-password errors, so the code alone cannot
// tell them apart.
ZorvanHata YeniZorvanHataTurHatasi(std::string_view alanAdi) {
    std::string mesaj = concat({alanAdi, " Alanı Yanlış Tanımlanmış"});
    return yeniHata(10010002, std::string(alanAdi), mesaj, mesaj, cozumler(kKullanici1, kYazilimci1));
}

ZorvanHata YeniZorvanHataBosHatasi(std::string_view alanAdi) {
    std::string mesaj = concat({alanAdi, " Alanı Boş Tanımlanmış"});
    return yeniHata(10010002, std::string(alanAdi), mesaj, mesaj, cozumler(kKullanici1, kYazilimci1));
}

// A given mesaj1 replaces only the user message; the title and system message still use alan1, and
// alan2 appears only in the default text.
ZorvanHata YeniZorvanHataAyniDegilHatasi(std::string_view alan1, std::string_view alan2,
                                         std::optional<std::string_view> mesaj1) {
    std::string mesaj = mesaj1 ? std::string(*mesaj1)
                               : concat({"Lütfen ", alan1, " ve ", alan2,
                                         " alanına girdiğiniz bilgileri kontrol ediniz. Aynı olması gerekir."});
    return yeniHata(10010003, concat({alan1, " Hatalı"}), std::move(mesaj),
                    concat({alan1, " alanı yanlış tanımlanmış"}), cozumler(kKullanici2, kYazilimci2));
}

// The system message is the fixed literal "Yok". The code 10010005 is shared with the e-mail
// error.
ZorvanHata YeniZorvanHataKullaniciMevcutHatasi(std::string_view kullaniciAdi,
                                               std::optional<std::string_view> mesaj1) {
    std::string mesaj = mesaj1 ? std::string(*mesaj1)
                               : concat({kullaniciAdi, " Kodlu kullanici Sistemde Zaten Mevcut."});
    return yeniHata(10010005, concat({kullaniciAdi, " Hatalı"}), std::move(mesaj), "Yok",
                    cozumler(kKullanici3, kYazilimci3));
}

// Unlike the user-exists error, the title is fixed and does not include the address.
ZorvanHata YeniZorvanHataEPostaMevcutHatasi(std::string_view ePostaAdresi,
                                            std::optional<std::string_view> mesaj1) {
    std::string mesaj = mesaj1 ? std::string(*mesaj1)
                               : concat({ePostaAdresi, " Adresi Daha Önce Bir Hesapla İlişkilendirilmiş."});
    return yeniHata(10010005, "E-Posta Daha Önce Kullanılmış", std::move(mesaj), "Yok",
                    cozumler(kKullanici4, kYazilimci4));
}

// The name appears in both messages, with "Sistemde" prefixed in the system one.
ZorvanHata YeniZorvanHataKullaniciBulunamadiHatasi(std::string_view kulaniciAdi) {
    return yeniHata(10010002, "Kullanıcı Bulunamadı", concat({kulaniciAdi, " Kullanıcısı Bulunamadı"}),
                    concat({"Sistemde ", kulaniciAdi, " Kullanıcısı Bulunamadı"}),
                    cozumler(kKullanici1, kYazilimci1));
}

// Takes no arguments and every text is fixed. Users get kKullanici5, while developers get the
// general list.
ZorvanHata YeniZorvanHataParolaHataliHatasi() {
    return yeniHata(10010002, "Hatalı Parola", "Girdiğiniz Bilgileri Kontrol Ediniz",
                    "Girdiğiniz Parolanızı Tekrar Giriniz", cozumler(kKullanici5, kYazilimci1));
}

// The only constructor with code 10010001; all of its texts are fixed.
ZorvanHata YeniZorvanHataAnlasmaOnaylama() {
    return yeniHata(10010001, "Anlaşma Onayı", "Lütfen Sözleşmeyi Onaylayın", "Yok",
                    cozumler(kKullanici6, kYazilimci6));
}

}  // namespace zorvan::sistem::zorvan_ctx::zorvan_hata
