/*
 * Exercises the upload path. Only the first uploaded file is saved and compressed, the command
 * name and any error are logged, and the status is set to 200 whatever happened.
 */
#include "platform/process/log.hpp"
#include "sistem/ZorvanDosya/zorvan_dosya.hpp"
#include "sistem/kok/kok.hpp"
#include "sistem/zorvan_ctx/zorvan_ctx.hpp"

namespace zorvan::sistem::kok {

namespace web = platform::web;

web::Result zorvan_sistem_test(web::Ctx& ctx) {
  auto zorvan = zorvan_ctx::Al(ctx);
  // Outside the context chain there is no envelope to answer through, so a plain 500 is returned.
  if (!zorvan) return web::Error{500, "request context missing"};
  auto& dosyalar = zorvan->Istek.Dosyalar;
  if (!dosyalar.empty()) {
    platform::process::log_line(zorvan->Istek.QapiKomut);
    // The temporary files stay where they are, so they can be inspected.
    ZorvanDosya::ZorvanDosya& dosya = dosyalar.front();
    auto hata = ZorvanDosya::Kaydet(dosya);
    // Isle runs only after a successful save, and one error text covers both steps.
    if (!hata) hata = ZorvanDosya::Isle(dosya);
    if (hata) platform::process::log_line(zorvan->Istek.QapiKomut + ": " + *hata);
  }
  zorvan->Cevap->AyarlaDurumKodu(200);
  return std::nullopt;
}

}  // namespace zorvan::sistem::kok
