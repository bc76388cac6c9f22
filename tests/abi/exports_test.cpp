// The load-time boundary, read from the built files' dynamic tables: what
// comm exports (exactly its classes' member functions and their tables) and
// what localcon needs from comm and the host's libraries.

#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Names = std::set<std::string>;

// The exported member functions, as demangled, from the list both export
// tests read, and the classes they name.
struct ExportList {
    Names functions;
    Names classes;
};

ExportList readExportList() {
    ExportList list;
    std::ifstream in(COMM_EXPORTS_LIST);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        list.functions.insert(line);
        list.classes.insert(line.substr(0, line.find("::")));
    }
    return list;
}

// The link editor's own markers, not the library's.
const Names kLinkerSymbols = {"_init", "_fini", "__bss_start", "_edata", "_end"};

std::string demangle(const std::string& name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                     &std::free);
    return status == 0 && text != nullptr ? std::string(text.get()) : name;
}

// readelf's output for `options` on `file`; empty when it could not run.
std::string readelf(const std::string& options, const std::string& file) {
    const std::string command = std::string("'") + READELF + "' " + options + " '" + file + "' 2>&1";
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
        if (pclose(p) != 0) out.clear();
    }
    return out;
}

struct Symbol {
    std::string type;  // FUNC, OBJECT, NOTYPE, ...
    bool defined;
    std::string name;  // demangled, without a version
};

std::vector<Symbol> dynamicSymbols(const std::string& file) {
    std::vector<Symbol> symbols;
    std::istringstream in(readelf("--dyn-syms --wide", file));
    for (std::string line; std::getline(in, line);) {
        // Num: Value Size Type Bind Vis Ndx Name
        std::istringstream fields(line);
        std::string num, value, size, type, bind, vis, ndx, name;
        if (!(fields >> num >> value >> size >> type >> bind >> vis >> ndx >> name)) continue;
        if (num.empty() || num.back() != ':' || num == "Num:") continue;
        name = name.substr(0, name.find('@'));
        if (name.empty()) continue;
        symbols.push_back({type, ndx != "UND", demangle(name)});
    }
    return symbols;
}

std::string listed(const Names& names) {
    std::string out;
    for (const auto& n : names) out += "  " + n + "\n";
    return out;
}

class Tables : public testing::Test {
protected:
    void SetUp() override {
        if (std::string(READELF).empty()) GTEST_SKIP() << "no readelf found when the build was configured";
    }
};

using CommExports = Tables;

TEST_F(CommExports, AreExactlyTheClassesMemberFunctionsAndTables) {
    Names functions, data, other;
    const auto symbols = dynamicSymbols(COMM_LIBRARY);
    ASSERT_FALSE(symbols.empty()) << "readelf found no dynamic symbols in " << COMM_LIBRARY;
    for (const Symbol& s : symbols) {
        if (!s.defined || kLinkerSymbols.count(s.name) != 0) continue;
        // Variants of one constructor or destructor demangle alike.
        if (s.type == "FUNC" || s.type == "IFUNC")
            functions.insert(s.name);
        else if (s.type == "OBJECT")
            data.insert(s.name);
        else
            other.insert(s.type + " " + s.name);
    }

    const ExportList list = readExportList();
    ASSERT_EQ(list.functions.size(), 66u) << "the list " << COMM_EXPORTS_LIST << " is not the 66 member functions";
    const Names& expectedFunctions = list.functions;
    Names expectedData;
    for (const std::string& c : list.classes)
        for (const char* table : {"vtable for ", "typeinfo for ", "typeinfo name for "}) expectedData.insert(table + c);
    EXPECT_EQ(functions, expectedFunctions) << "exported functions:\n" << listed(functions);
    EXPECT_EQ(data, expectedData) << "exported data:\n" << listed(data);
    EXPECT_EQ(other, Names{}) << "other exports:\n" << listed(other);
}

using LocalconImports = Tables;

TEST_F(LocalconImports, NeedCommAndTheHostLibraries) {
    Names needed;
    std::istringstream in(readelf("--dynamic --wide", LOCALCON_PROGRAM));
    for (std::string line; std::getline(in, line);) {
        const auto tag = line.find("(NEEDED)");
        const auto open = line.find('[', tag), close = line.find(']', open);
        if (tag != std::string::npos && open != std::string::npos && close != std::string::npos)
            needed.insert(line.substr(open + 1, close - open - 1));
    }
    for (const char* lib : {"libcomm.so", "libbbs.so", "libtarn_api.so", "libmailstore.so"})
        EXPECT_EQ(needed.count(lib), 1u) << lib << " missing from DT_NEEDED:\n" << listed(needed);
}

// Bound when the program is loaded, though the launcher calls none of them.
TEST_F(LocalconImports, BindTheHostsClassesAtLoadTime) {
    Names undefined;
    for (const Symbol& s : dynamicSymbols(LOCALCON_PROGRAM))
        if (!s.defined) undefined.insert(s.name);
    for (const char* name :
         {"TCom::TCom()", "TMessageBase::TMessageBase()", "TCollection::TCollection()", "TCollection::~TCollection()"})
        EXPECT_EQ(undefined.count(name), 1u) << name << " not among the undefined symbols:\n" << listed(undefined);
}

// The log's and the transport's virtual operations are reached through the
// objects' dispatch tables, never bound by name.
TEST_F(LocalconImports, ReachVirtualOperationsThroughTheDispatchTable) {
    for (const Symbol& s : dynamicSymbols(LOCALCON_PROGRAM)) {
        if (s.defined) continue;
        for (const char* name : {"TLog::Open(char const*)", "TLog::Write(char const*, ...)", "TLog::Close()",
                                 "TLog::~TLog()", "TStdio::~TStdio()"})
            EXPECT_NE(s.name, name) << "bound by name instead of through the dispatch table";
    }
}

}  // namespace
