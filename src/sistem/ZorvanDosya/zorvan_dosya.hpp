#pragma once

#include <memory>
#include <string>

#include "platform/value/value.hpp"
#include "platform/web/multipart_form.hpp"

namespace zorvan::sistem::ZorvanDosya {

class ProcessController;

// One uploaded file on its way through the media stages.
struct ZorvanDosya {
  platform::web::FilePart File;  // the uploaded part (content in memory or a temp file)
  platform::value::ObjectId Id;  // chosen by the client through the form field's name
  std::string Path;              // the client's file name
  // Shared by copies of the record, so every stage reports to one place.
  std::shared_ptr<ProcessController> controller;
  bool eventEnabled = false;
};

}  // namespace zorvan::sistem::ZorvanDosya
