#pragma once

#include <string>

#include "platform/value/value.hpp"
#include "platform/web/multipart_form.hpp"

namespace zorvan::sistem::ZorvanDosya {

// One uploaded file on its way through the media stages.
struct ZorvanDosya {
  platform::web::FilePart File;  // the uploaded part (content in memory or a temp file)
  platform::value::ObjectId Id;  // chosen by the client through the form field's name
  std::string Path;              // the client's file name
};

}  // namespace zorvan::sistem::ZorvanDosya
