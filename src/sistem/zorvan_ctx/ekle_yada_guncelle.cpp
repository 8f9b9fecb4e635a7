/*
 * Upserts documents into collections of the shared client. A map is written with $set and filtered
 * on its _id. A list is written element by element in order, stopping at the first element that is
 * not a map or whose write throws.
 */
#include "platform/process/log.hpp"
#include "platform/value/format.hpp"
#include "sistem/zorvan_ctx/zorvan_ctx.hpp"
#include "sistem/zorvan_mongo/zorvan_mongo.hpp"

namespace zorvan::sistem::zorvan_ctx {

namespace value = platform::value;
namespace mongo = platform::mongo;

mongo::Collection ZorvanCollection(std::string_view name) {
  return mongo::Collection(zorvan_mongo::Client(), std::string(name));
}

mongo::UpdateResult updateOrInsertOne(const mongo::Collection& koleksiyon, const value::Map& belge) {
  const value::Value* id = belge.find("_id");
  // A document without _id gets a freshly generated id as its filter, so nothing matches and a new
  // document is created; that id is not written back into belge.
  value::Map filtre{{"_id", id ? *id : value::Value(value::ObjectId::generate())}};
  return koleksiyon.update_one(filtre, value::Map{{"$set", belge}}, true);
}

EkleYadaGuncelleSonuc EkleYadaGuncelle(const mongo::Collection& koleksiyon, const value::Value& veri) {
  EkleYadaGuncelleSonuc sonuc;
  if (const value::List* liste = veri.if_list()) {
    // Elements before a failing one stay written: there is no transaction.
    for (std::size_t i = 0; i < liste->size(); ++i) {
      if (!(*liste)[i].is_map()) {
        // The error names the index and the actual type, e.g. "liste içindeki 2. eleman map değil:
        // …" when the third element is not a map.
        sonuc.Hata = "liste içindeki " + std::to_string(i) + ". eleman map değil: " + value::type_name((*liste)[i]);
        return sonuc;
      }
      try {
        sonuc.Sonuclar.push_back(updateOrInsertOne(koleksiyon, (*liste)[i].as_map()));
      } catch (const std::exception& e) {
        platform::process::out_line(e.what());
        sonuc.Hata = std::to_string(i) + ". kayıt işlenirken hata: " + e.what();
        return sonuc;
      }
    }
    return sonuc;
  }
  if (const value::Map* belge = veri.if_map()) {
    try {
      sonuc.Sonuclar.push_back(updateOrInsertOne(koleksiyon, *belge));
    } catch (const std::exception& e) {
      // For a single map, the error is the exception text alone, with no index and no log line.
      sonuc.Hata = e.what();
    }
    return sonuc;
  }
  sonuc.Hata = "desteklenmeyen veri tipi: " + value::type_name(veri);
  return sonuc;
}

}  // namespace zorvan::sistem::zorvan_ctx
