/*
 * Wraps qualifying POST answers in the JSON envelope after the rest of the chain has run. The
 * envelope is taken from the request local, its status is completed either from the HTTP status or
 * from the returned error, and the serialized envelope becomes the whole body.
 */
#include "sistem/zorvan_ctx/zorvan_cevap/kuresel_ara_isleyici.hpp"

#include <memory>

#include "platform/process/log.hpp"
#include "sistem/zorvan_ctx/zorvan_cevap/durum_mesajlari.hpp"
#include "sistem/zorvan_ctx/zorvan_cevap/zorvan_cevap.hpp"

namespace zorvan::sistem::zorvan_ctx::zorvan_cevap {

namespace web = platform::web;

bool SarmalanirMi(std::string_view method, std::string_view path) {
  if (method != "POST") return false;
  // A bare prefix test: "/qapiv1/x" qualifies, and so does "/qapix".
  if (!path.starts_with("/qapi") && !path.starts_with("/oruv")) return false;
  return !path.starts_with("/oruv/api/freecad/render") && !path.starts_with("/oruv/api-raw/") &&
         !path.starts_with("/oruv/admin/filebrowser");
}

web::Result KureselAraIsleyici(web::Ctx& ctx) {
  if (!SarmalanirMi(ctx.req().method, ctx.req().path)) return ctx.next();

  web::Result hata = ctx.next();
  if (hata) platform::process::out_line("Hata Mevcut -->" + hata->message);

  auto* stored = ctx.local_as<std::shared_ptr<ZorvanCevap>>(kCevapLocal);
  // A fresh envelope is used when no handler stored one, for example when the chain stopped before
  // ara_isleyici.
  auto cevap = stored && *stored ? *stored : std::make_shared<ZorvanCevap>();
  ZorvanDurum& durum = cevap->Durum;
  int http_status = ctx.res().status;
  // A code the handler set wins over the HTTP status.
  if (!durum.Kodu) durum.Kodu = http_status;

  if (hata) {
    durum.Tamamlandi = false;
    durum.Mesaj = hata->message;
    durum.Hatalar.push_back(zorvan_hata::YeniZorvanHataKomutCalistirilirkenHata(ctx.req().path, hata->message));
    durum.Hata = true;
  } else {
    // Completion follows the HTTP status, not durum.Kodu. Errors already in Hatalar still set
    // Hata.
    durum.Tamamlandi = http_status >= 200 && http_status <= 299;
    if (durum.Mesaj.empty()) {
      auto text = durumMesaji(*durum.Kodu);
      durum.Mesaj = text ? std::string(*text) : "Durum Bilinmiyor";
    }
    if (!durum.Hatalar.empty()) durum.Hata = true;
  }

  std::string body;
  try {
    body = cevap->ToJson();
  } catch (const std::exception& e) {
    // ToJson throws for NaN or infinite values, and a plain 500 then goes out instead of the
    // envelope.
    return web::Error{500, e.what()};
  }
  // The envelope replaces whatever the handler wrote.
  ctx.res().send_json(std::move(body));
  return std::nullopt;
}

}  // namespace zorvan::sistem::zorvan_ctx::zorvan_cevap
