/*
 * Builds the request chain that command handlers depend on. The body is parsed into JSON locals,
 * file parts become ZorvanDosya records, the envelope wrapper is installed, a request id and the
 * database session are added, and finally a ZorvanCtx is stored for Al to return. The order in
 * Ayarla matters: ara_isleyici reads the session and the locals that earlier steps set, and
 * KureselAraIsleyici must come before ara_isleyici so that it sees the envelope and the errors of
 * the later steps.
 */
#include <algorithm>
#include <memory>

#include "platform/process/log.hpp"
#include "platform/value/json.hpp"
#include "platform/web/middleware/request_id.hpp"
#include "sistem/zorvan_ctx/zorvan_cevap/kuresel_ara_isleyici.hpp"
#include "sistem/ZorvanDosya/content_disposition.hpp"
#include "sistem/zorvan_ctx/zorvan_ctx.hpp"
#include "sistem/zorvan_mongo/zorvan_mongo.hpp"

namespace zorvan::sistem::zorvan_ctx {

namespace value = platform::value;
namespace web = platform::web;

namespace {

// Step 2: the body, parsed once for every route.
web::Result govde_ayristir(web::Ctx& ctx) {
  // A "req_body" form field takes precedence over the raw body, so a multipart upload can carry
  // its JSON next to its files.
  std::string girdi = ctx.req().form_value("req_body");
  if (girdi.empty()) girdi = ctx.req().body();
  if (girdi.empty()) {
    ctx.set_local("jsonTip", std::string("Diğer"));
    return ctx.next();
  }
  std::string hata;
  auto deger = value::parse_json(girdi, &hata);
  // Unparsable JSON is logged and treated as no JSON; the request goes on instead of failing.
  if (!deger) {
    platform::process::out_line("JSON Parse Hatası: " + hata);
    ctx.set_local("jsonTip", std::string("Diğer"));
    return ctx.next();
  }
  // jsonTip tells later steps which local to read. Array means jsonArray, Object means json, and
  // Diğer means a scalar in json or no JSON local at all.
  if (deger->is_list()) {
    ctx.set_local("jsonArray", std::move(deger->as_list()));
    ctx.set_local("jsonTip", std::string("Array"));
  } else if (deger->is_map()) {
    ctx.set_local("json", std::move(*deger));
    ctx.set_local("jsonTip", std::string("Object"));
  } else {
    ctx.set_local("json", std::move(*deger));
    ctx.set_local("jsonTip", std::string("Diğer"));
  }
  return ctx.next();
}

// Step 3: one file record per file part; the part's field name is the
// identifier the client chose for the file.
web::Result dosyalari_topla(web::Ctx& ctx) {
  const web::MultipartForm* form = ctx.req().multipart();
  if (!form) return ctx.next();
  std::vector<std::string> alanlar;  // field names in the order they first came
  // The field names are collected first so that files of one field sit together. For example,
  // parts with fields a, b, a come out ordered a, a, b.
  for (const auto& part : form->files) {
    if (std::find(alanlar.begin(), alanlar.end(), part.field_name) == alanlar.end()) alanlar.push_back(part.field_name);
  }
  std::vector<ZorvanDosya::ZorvanDosya> dosyalar;
  for (const auto& alan : alanlar) {
    for (const auto& part : form->files) {
      if (part.field_name != alan) continue;
      auto params = ZorvanDosya::parseContentDisposition(part.header("Content-Disposition"));
      auto name = params.find("name");
      // A name that is missing or not a valid ObjectId gives a default ObjectId, so several such
      // files can share the same Id.
      auto id = value::ObjectId::parse(name == params.end() ? std::string() : name->second);
      ZorvanDosya::ZorvanDosya dosya;
      dosya.File = std::make_shared<const web::FilePart>(part);
      dosya.Id = id.value_or(value::ObjectId{});
      // Only the final element of the client's name is kept, before any save uses it.
      dosya.Path = ZorvanDosya::final_element(part.filename);
      dosyalar.push_back(std::move(dosya));
    }
  }
  ctx.set_local("files", std::move(dosyalar));
  return ctx.next();
}

// Step 7: the context record.
web::Result ara_isleyici(web::Ctx& ctx) {
  auto zctx = std::make_shared<ZorvanCtx>();
  zctx->Sezon = zorvan_mongo::SessionOf(ctx);
  zctx->Cevap = std::make_shared<zorvan_cevap::ZorvanCevap>();
  // The wrapper reads the envelope from this local, not from the context record, so the handler
  // and the wrapper share one envelope.
  ctx.set_local(zorvan_cevap::kCevapLocal, zctx->Cevap);
  zctx->Istek = zorvan_istek::Yeni(ctx);
  zctx->IoClient = alClientSocket(ctx.req());
  zctx->AktifKullanici = alAktifKullanici(zctx->Sezon.get());
  zctx->Koleksiyon = ZorvanCollection;
  zctx->EkleYadaGuncelle = EkleYadaGuncelle;
  zctx->IoServer = nullptr;
  ctx.set_local(kZorvanCtxLocal, zctx);
  return ctx.next();
}

}  // namespace

void Ayarla(web::App& app) {
  app.use(govde_ayristir);
  app.use(dosyalari_topla);
  app.use(zorvan_cevap::KureselAraIsleyici);
  app.use(web::middleware::request_id());
  zorvan_mongo::Init(app);
  app.use(ara_isleyici);
}

std::shared_ptr<ZorvanCtx> Al(web::Ctx& ctx) {
  auto* z = ctx.local_as<std::shared_ptr<ZorvanCtx>>(kZorvanCtxLocal);
  // Null when ara_isleyici never ran for this request.
  return z ? *z : nullptr;
}

std::optional<zorvan_kullanici::ZorvanKullanici> alAktifKullanici(const zorvan_mongo::Session* session) {
  if (!session) return std::nullopt;
  const value::Value* id = session->Get("aktifKullaniciID");
  // A missing, non-string or empty id means there is no active user.
  if (!id || !id->is_string() || id->as_string().empty()) return std::nullopt;
  return zorvan_kullanici::Yeni(id->as_string());
}

IoClientFn alClientSocket(const web::Request& request) {
  // The header value is captured by copy, so the returned function does not depend on the request
  // object.
  std::string fsid = request.header("Fsid");
  return [fsid]() -> std::shared_ptr<socket_ortak::IoSocket> {
    // No socket server yet in this process: no request can reach a socket.
    (void)fsid;
    return nullptr;
  };
}

}  // namespace zorvan::sistem::zorvan_ctx
