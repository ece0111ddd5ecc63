// Prints the download errors the back end can send, one JSON array in declaration order:
// [{"code": "timeout", "params": ["raw"]}, ...]. The pages' contract test holds its translation
// tables against it.

#include <iostream>

#include "core/json.h"
#include "download/download_error.h"

int main() {
  using namespace velkarune;
  OrderedJson table = OrderedJson::array();
  for (const download::DownloadErrorInfo& error : download::kDownloadErrors) {
    OrderedJson params = OrderedJson::array();
    if (error.param != download::ErrorParam::None)
      params.push_back(download::param_name(error.param));
    OrderedJson row = OrderedJson::object();
    row["code"] = error.name;
    row["params"] = std::move(params);
    table.push_back(std::move(row));
  }
  std::cout << table.dump() << '\n';
  return 0;
}
