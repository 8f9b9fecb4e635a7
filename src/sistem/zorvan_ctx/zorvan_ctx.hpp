#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mongo/collection.hpp"
#include "platform/value/value.hpp"
#include "platform/web/app.hpp"
#include "sistem/zorvan_ctx/zorvan_cevap/zorvan_cevap.hpp"
#include "sistem/zorvan_ctx/zorvan_istek/zorvan_istek.hpp"
#include "sistem/zorvan_ctx/zorvan_kullanici/zorvan_kullanici.hpp"
#include "sistem/zorvan_mongo/session.hpp"

namespace zorvan::sistem::socket_ortak {
class ZorvanSocketIo;
class IoSocket;
}  // namespace zorvan::sistem::socket_ortak

namespace zorvan::sistem::zorvan_ctx {

// The request local that holds the context record.
inline constexpr const char* kZorvanCtxLocal = "ZorvanCtx";

struct EkleYadaGuncelleSonuc {
  std::vector<platform::mongo::UpdateResult> Sonuclar;
  std::optional<std::string> Hata;  // the error's text, when one stopped the walk
};

using KoleksiyonFn = std::function<platform::mongo::Collection(std::string_view)>;
using EkleYadaGuncelleFn =
    std::function<EkleYadaGuncelleSonuc(const platform::mongo::Collection&, const platform::value::Value&)>;
using IoClientFn = std::function<std::shared_ptr<socket_ortak::IoSocket>()>;

// Everything a command handler works from; one per request.
struct ZorvanCtx {
  zorvan_istek::ZorvanIstek Istek;
  std::shared_ptr<zorvan_cevap::ZorvanCevap> Cevap;
  std::shared_ptr<zorvan_mongo::Session> Sezon;  // may be null
  KoleksiyonFn Koleksiyon;
  EkleYadaGuncelleFn EkleYadaGuncelle;
  IoClientFn IoClient;
  socket_ortak::ZorvanSocketIo* IoServer = nullptr;  // null while no socket server is set up
  std::optional<zorvan_kullanici::ZorvanKullanici> AktifKullanici;
};

// Registers the request chain on the whole application, with the database
// client and the sessions between the request identifier and the context.
void Ayarla(platform::web::App& app);

// A collection of the "zorvan" database on the shared client.
platform::mongo::Collection ZorvanCollection(std::string_view name);

// Upserts one map or each map of a list, in order.
EkleYadaGuncelleSonuc EkleYadaGuncelle(const platform::mongo::Collection& koleksiyon,
                                       const platform::value::Value& veri);
platform::mongo::UpdateResult updateOrInsertOne(const platform::mongo::Collection& koleksiyon,
                                                const platform::value::Map& belge);

// The context record of a request, or null outside the chain.
std::shared_ptr<ZorvanCtx> Al(platform::web::Ctx& ctx);

// The active user of the request's session.
std::optional<zorvan_kullanici::ZorvanKullanici> alAktifKullanici(const zorvan_mongo::Session* session);

// The operation that finds the request's own socket from its "Fsid" header.
IoClientFn alClientSocket(const platform::web::Request& request);

}  // namespace zorvan::sistem::zorvan_ctx
