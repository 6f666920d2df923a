// A stand-in installer: writes the arguments it was started with, as a JSON array, to the file
// named by CORVANE_TEST_INSTALLER_RECORD (argv[0] first), then ends.
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
  const char* record = std::getenv("CORVANE_TEST_INSTALLER_RECORD");
  if (!record) return 1;
  nlohmann::json args = nlohmann::json::array();
  for (int i = 0; i < argc; ++i)
    args.push_back(argv[i]);
  std::ofstream(std::string(record) + ".tmp") << args.dump();
  // Renamed into place so that a reader never sees half a record.
  return std::rename((std::string(record) + ".tmp").c_str(), record) == 0 ? 0 : 1;
}
