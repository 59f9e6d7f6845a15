// The registered description document: its form, its members and the fill-in
// of the info record.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <string>
#include <vector>

#include "docs/docs.hpp"
#include "platform/swagger/registry.hpp"
#include "tests/unit/docs/registered.hpp"

namespace {

namespace json = boost::json;

// Stands before each definition name in the document. The tables below use short names, and the
// tests add or cut this prefix when they compare.
constexpr std::string_view kPrefix = "tavolen_tavlen-quiz-api_internal_models.";

// Reads and parses the registered document once for the whole suite. The tests see it only through
// const accessors, so none can change what the next one reads.
class Document : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Must come before ReadDoc, which gives an error for a name that is not registered.
    // Registering a name a second time ends the process.
    RegisterOnce();
    text_ = new std::string(swagger::ReadDoc("swagger").value());
    // The parsed object holds its own strings, so it does not depend on text_ afterwards.
    doc_ = new json::object(json::parse(*text_).as_object());
  }
  static void TearDownTestSuite() {
    delete doc_;
    delete text_;
  }
  static const std::string& Text() { return *text_; }
  static const json::object& Doc() { return *doc_; }

 private:
  // Both pointers are null until SetUpTestSuite has run, so Text() and Doc() may be called only
  // from tests of this fixture.
  static inline std::string* text_ = nullptr;
  static inline json::object* doc_ = nullptr;
};

// Boost.JSON objects iterate in insertion order, which after parsing is the order in the text.
// Comparing the result with a vector therefore checks the order of the members as well as their
// names.
std::vector<std::string> Keys(const json::object& object) {
  std::vector<std::string> keys;
  for (const auto& member : object) keys.emplace_back(member.key());
  return keys;
}

TEST_F(Document, TopLevelMembersAndInfo) {
  EXPECT_EQ(Keys(Doc()), (std::vector<std::string>{"schemes", "swagger", "info", "host", "basePath",
                                                   "paths", "definitions"}));
  // The member must be present as an empty array; leaving it out would make at() throw.
  EXPECT_EQ(Doc().at("schemes"), json::array());
  EXPECT_EQ(Doc().at("swagger"), "2.0");
  EXPECT_EQ(Doc().at("host"), "");
  EXPECT_EQ(Doc().at("basePath"), "");
  EXPECT_FALSE(Doc().contains("securityDefinitions"));

  const json::object& info = Doc().at("info").as_object();
  EXPECT_EQ(Keys(info), (std::vector<std::string>{"description", "title", "contact", "version"}));
  EXPECT_EQ(info.at("title"), "Tavlen Quiz API");
  EXPECT_EQ(info.at("version"), "1.0");
  EXPECT_EQ(info.at("description"), "Tavolen Quiz 서비스 API");
  EXPECT_EQ(Keys(info.at("contact").as_object()), (std::vector<std::string>{"name", "email"}));
}

TEST_F(Document, IndentedByFourSpaces) {
  // Parsing discards white space, so the layout is checked on the raw text: four spaces at the
  // first level, eight at the second.
  EXPECT_TRUE(Text().starts_with(
      "{\n    \"schemes\": [],\n    \"swagger\": \"2.0\",\n    \"info\": {\n        "))
      << Text().substr(0, 80);
  // Also rules out a line break after the closing brace.
  EXPECT_TRUE(Text().ends_with("\n}"));
  EXPECT_EQ(Text().find('\t'), std::string::npos);
}

TEST_F(Document, OperationsInOrder) {
  // One expected operation. The response is a definition name without the prefix, and bad_request
  // tells whether a 400 is described beside the 200.
  struct Op {
    std::string method, path, summary, response;
    std::vector<std::string> parameters;  // "name:in:type"
    bool bad_request;
  };
  const std::vector<std::string> program = {"subject:body:string", "course:body:string", "content:body:string",
                                            "tag:body:array",      "status:body:string", "publish_at:body:string"};
  const std::vector<std::string> quiz = {"program_id:body:string", "sequence:body:integer", "quiz_type:body:string",
                                         "question:body:string",   "choice:body:array",     "answer:body:array",
                                         "hint:body:string",       "comment:body:string"};
  const std::vector<std::string> paging = {"q:query:string", "page:query:integer", "limit:query:integer"};
  // Takes the first list by value, so the shared lists stay unchanged. Joining "tag:query:string"
  // with paging gives tag, q, page, limit, in that order.
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<Op> expected = {
      {"post", "/auth/login", "로그인", "LoginResponse", {"username:body:string", "password:body:string"}, false},
      {"post",
       "/auth/register",
       "회원가입",
       "RegisterResponse",
       {"username:body:string", "name:body:string", "password:body:string"},
       false},
      {"get", "/program", "프로그램 목록 가져오기", "ProgramListResponse",
       join({"tag:query:string"}, paging), false},
      {"put", "/program", "퀴즈 프로그램 수정", "ProgramResponse", program, false},
      {"post", "/program", "퀴즈 프로그램 생성", "ProgramResponse", program, false},
      {"get", "/program/{id}", "퀴즈 프로그램 가져오기", "ProgramResponse", {"id:path:string"}, true},
      {"get", "/quiz", "퀴즈 목록 가져오기", "QuizListResponse", join({"program_id:query:string"}, paging),
       false},
      {"put", "/quiz", "퀴즈 수정", "QuizResponse", join({"id:path:string"}, quiz), false},
      {"post", "/quiz", "퀴즈 생성", "QuizResponse", quiz, false},
      {"get", "/quiz/{id}", "퀴즈 가져오기", "QuizResponse", {"id:path:string"}, true},
      {"post",
       "/token/refresh",
       "AccessToken Refresh",
       "ProgramResponse",
       {"refresh_token:body:string"},
       false},
      {"get", "/user", "사용자 목록 가져오기", "UserListResponse", paging, false},
      {"get", "/user/{id}", "사용자 정보 가져오기", "User", {"id:path:string"}, true},
  };

  // Flattens the nested path and method objects into one list in document order, so that it can be
  // compared with the table by index.
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& path : Doc().at("paths").as_object()) {
    for (const auto& method : path.value().as_object())
      listed.emplace_back(method.key(), path.key());
  }
  // Has to stop the test on a mismatch: the loop below indexes listed by the positions of expected
  // and would read past the end of a shorter list.
  ASSERT_EQ(listed.size(), expected.size());

  for (size_t i = 0; i < expected.size(); ++i) {
    const Op& want = expected[i];
    SCOPED_TRACE(want.method + " " + want.path);
    EXPECT_EQ(listed[i], std::make_pair(want.method, want.path));
    const json::object& op = Doc().at("paths").at(want.path).at(want.method).as_object();

    // Only this operation carries a security member, and it stands before all the others.
    const bool secured = want.method == "get" && want.path == "/program";
    std::vector<std::string> members = {"description", "consumes",   "produces",
                                        "summary",     "parameters", "responses"};
    if (secured) members.insert(members.begin(), "security");
    EXPECT_EQ(Keys(op), members);
    EXPECT_EQ(op.at("summary"), json::string(want.summary));
    EXPECT_EQ(op.at("consumes"), json::array({"application/json"}));
    EXPECT_EQ(op.at("produces"), json::array({"application/json"}));
    if (secured) {
      EXPECT_EQ(op.at("security"), json::parse(R"([{"ApiKeyAuth":[]}])"));
    }

    std::vector<std::string> parameters;
    for (const auto& p : op.at("parameters").as_array()) {
      const json::object& param = p.as_object();
      const std::string in(param.at("in").as_string());
      // A body parameter must have a schema and any other must not. Stopping here on a mismatch
      // also protects the schema lookup that follows.
      ASSERT_EQ(param.contains("schema"), in == "body") << param;
      // A body parameter's type is in its schema (Swagger 2.0), any other's beside its name.
      const json::object& typed = in == "body" ? param.at("schema").as_object() : param;
      // Builds the same form as the table, for example "subject:body:string" or
      // "page:query:integer".
      parameters.push_back(std::string(param.at("name").as_string()) + ":" + in + ":" +
                           std::string(typed.at("type").as_string()));
      // Body and path parameters are required; query parameters are optional
      // except the program id of the quiz list.
      const bool required = in != "query" || param.at("name") == "program_id";
      // A missing "required" counts as false, so an optional parameter may leave it out or state
      // false. For GET /quiz, program_id must say true while q, page and limit must not.
      EXPECT_EQ(param.contains("required") && param.at("required").as_bool(), required) << param;
    }
    EXPECT_EQ(parameters, want.parameters);

    const json::object& responses = op.at("responses").as_object();
    EXPECT_EQ(responses.at("200").at("description"), "OK");
    EXPECT_EQ(responses.at("200").at("schema").at("$ref"),
              json::string("#/definitions/" + std::string(kPrefix) + want.response));
    EXPECT_EQ(responses.contains("400"), want.bad_request);
    // Together with the check for 400, this rules out any further status: the only entries are 200
    // and, where expected, 400.
    EXPECT_EQ(responses.size(), want.bad_request ? 2u : 1u);
  }
}

TEST_F(Document, DefinitionsInOrderWithSortedProperties) {
  // Each definition with its properties, "name:type" ("name:Definition" for a reference).
  const std::vector<std::string> tokens = {"refresh_token:string", "token:string", "user:User"};
  const std::vector<std::string> program = {"content:string", "course:string",  "id:string", "publish_at:string",
                                            "status:string",  "subject:string", "tag:array"};
  const std::vector<std::string> quiz = {"answer:array",      "choice:array",   "comment:string",
                                         "hint:string",       "id:string",      "program_id:string",
                                         "question:string",   "quiz_type:string", "sequence:integer"};
  // Shared by the three list responses; the type of their records does not show here, because only
  // "array" is recorded for data.
  const std::vector<std::string> list = {"data:array", "page:integer", "pageSize:integer", "total:integer",
                                         "totalPage:integer"};
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"LoginResponse", tokens},
      {"Program", program},
      {"ProgramListResponse", list},
      {"ProgramResponse", program},
      {"Quiz", quiz},
      {"QuizListResponse", list},
      {"QuizResponse", quiz},
      {"RegisterResponse", tokens},
      {"User", {"id:string", "name:string", "score:integer", "username:string"}},
      {"UserListResponse", list},
  };
  const json::object& definitions = Doc().at("definitions").as_object();
  std::vector<std::string> names;
  for (const auto& [name, properties] : expected) names.push_back(std::string(kPrefix) + name);
  // Compares all names in order and stops on a difference, so the lookups by name in the loop
  // below find their definitions.
  ASSERT_EQ(Keys(definitions), names);

  for (const auto& [name, want] : expected) {
    SCOPED_TRACE(name);
    const json::object& definition = definitions.at(std::string(kPrefix) + name).as_object();
    EXPECT_EQ(definition.at("type"), "object");
    std::vector<std::string> properties;
    for (const auto& property : definition.at("properties").as_object()) {
      const json::object& p = property.value().as_object();
      // For a reference, the fixed start and the prefix are cut off by length, so the user
      // property gives "User". The cut does not compare the characters it removes; that each
      // reference names an existing definition is checked separately below.
      const std::string type = p.contains("$ref") ? std::string(p.at("$ref").as_string()).substr(
                                                        std::string_view("#/definitions/").size() + kPrefix.size())
                                                  : std::string(p.at("type").as_string());
      properties.push_back(std::string(property.key()) + ":" + type);
    }
    EXPECT_EQ(properties, want);
    // Sorting the "name:type" strings agrees with sorting the bare names here, because ':' comes
    // before letters: "page:integer" stands before "pageSize:integer".
    EXPECT_TRUE(std::is_sorted(properties.begin(), properties.end()));
  }
  // Every reference names a definition.
  for (size_t at = Text().find("\"$ref\": \""); at != std::string::npos;
       at = Text().find("\"$ref\": \"", at + 1)) {
    // 9 is the length of the searched text "$ref": " with its quotes, colon and single space.
    // Skipping "#/definitions/" as well leaves the full prefixed name up to the closing quote.
    // Searching the raw text also reaches references nested in array items and in the responses of
    // operations.
    const size_t begin = at + 9 + std::string_view("#/definitions/").size();
    EXPECT_TRUE(definitions.contains(Text().substr(begin, Text().find('"', begin) - begin)));
  }

  // Returns a reference into the shared document, without a copy. A missing definition or property
  // makes at() throw, which fails the test.
  auto property = [&](std::string_view definition, std::string_view name) -> const json::object& {
    return definitions.at(std::string(kPrefix) + std::string(definition))
        .at("properties")
        .at(name)
        .as_object();
  };
  // Comparing the whole object also rules out extra members, such as an example; the order of
  // members does not matter in this comparison.
  EXPECT_EQ(property("Program", "tag"),
            json::parse(R"({"type":"array","items":{"type":"integer"}})"));
  EXPECT_EQ(property("ProgramResponse", "tag").at("example"), json::array({"tag1", "tag2"}));
  EXPECT_EQ(property("QuizResponse", "quiz_type").at("example"), "check");
  EXPECT_EQ(property("Quiz", "sequence"), json::parse(R"({"type":"integer","example":5})"));
  EXPECT_EQ(property("ProgramListResponse", "total").at("example"), 999);
  EXPECT_EQ(property("UserListResponse", "data").at("items").at("$ref"),
            json::string("#/definitions/" + std::string(kPrefix) + "User"));
  EXPECT_TRUE(property("LoginResponse", "token").at("example").as_string().starts_with("eyJ"));
}

// The fill-in places take the record's values; the record stays as it was.
TEST(DocumentFill, ValuesAreFilledIntoAFreshCopy) {
  // The expected_schemes field is JSON text to be parsed; the other fields must come back from the
  // document exactly as they were put in.
  struct Case {
    std::vector<std::string> schemes;
    std::string description, host, base_path, expected_schemes;
  };
  // The second description holds a tab, quotes and a line break, which must be escaped when filled
  // in. Unescaped, they would make the text invalid JSON and the parse below would throw.
  const Case cases[] = {
      {{}, "plain", "", "", "[]"},
      {{"http", "https"},
       "tab\there \"quoted\"\nnext line",
       "api.example.com:8080",
       "/v1",
       R"(["http","https"])"},
  };
  for (const Case& c : cases) {
    // Works on a copy, so the shared record keeps its values for the other tests.
    docs::Info info = docs::SwaggerInfo;
    info.schemes = c.schemes;
    info.description = c.description;
    info.host = c.host;
    info.base_path = c.base_path;
    const std::string text = info.ReadDoc();
    const json::object doc = json::parse(text).as_object();
    EXPECT_EQ(doc.at("schemes"), json::parse(c.expected_schemes));
    EXPECT_EQ(doc.at("info").at("description"), json::string(c.description));
    EXPECT_EQ(doc.at("host"), json::string(c.host));
    EXPECT_EQ(doc.at("basePath"), json::string(c.base_path));
    // A second reading must give the same text, so filling in may not use up or alter the places
    // it fills.
    EXPECT_EQ(info.ReadDoc(), text);
  }
}

// An unknown name comes back as an error value the caller can handle, unlike the registration
// faults below, which end the process.
TEST(DocumentRegistry, UnknownNameIsAnError) {
  EXPECT_FALSE(swagger::ReadDoc("no-such-document").has_value());
}

// The smallest implementation that can be registered; the death test needs only its address.
class Fixed final : public swagger::Swagger {
 public:
  std::string ReadDoc() const override { return "{}"; }
};

TEST(DocumentRegistryDeathTest, MissingOrDuplicateRegistrationStopsTheProcess) {
  // Static storage keeps the registered pointer valid until the process ends.
  static const Fixed fixed;
  // EXPECT_EXIT runs the statement in a child process, so neither the exit nor the registration
  // reaches the registry of the other tests. The last argument is matched against what the child
  // writes to stderr; here it must name the document.
  EXPECT_EXIT(swagger::Register("empty", nullptr), ::testing::ExitedWithCode(1), "empty");
  // Both calls belong in one statement, because the second must meet the entry the first one made
  // in the same child process.
  EXPECT_EXIT(
      {
        swagger::Register("twice", &fixed);
        swagger::Register("twice", &fixed);
      },
      ::testing::ExitedWithCode(1), "registered twice");
}

}  // namespace
