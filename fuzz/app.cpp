/*
 * Builds a single engine whose controllers run over in-memory services, and turns raw fuzz text
 * into requests for it. The first call of Engine() runs Build(), which registers the documentation
 * record, then the middleware, then the routes. The services keep nothing between calls: a record
 * sent by POST or PUT is echoed but not stored, so no input leaves records behind for the next.
 * RequestFromText stands apart from the engine and fills a request that the caller then passes to
 * Serve.
 */
#include "fuzz/app.hpp"

#include <memory>
#include <string>
#include <vector>

#include "docs/docs.hpp"
#include "internal/controllers/auth.hpp"
#include "internal/controllers/program.hpp"
#include "internal/controllers/quiz.hpp"
#include "internal/controllers/user.hpp"
#include "internal/routers/guarded.hpp"
#include "internal/routers/router.hpp"
#include "platform/swagger/handler.hpp"
#include "platform/web/middleware.hpp"

namespace fuzzapp {
namespace {

core::Error NotFound() { return core::Error("record not found"); }

models::Program StoredProgram() {
  models::Program p;
  p.ID = std::string(kProgramID);
  // Hangul and the characters < > & give the JSON writer more than plain ASCII to encode.
  p.Course = "수학 <기초> & 응용";
  p.Subject = "math";
  p.Content = "numbers";
  p.Tag.text = R"([ "math", {"level": 1} ])";
  // Reads the text set just above, so the two assignments must keep this order.
  p.Tags = *p.Tag.text;
  p.Status = "open";
  p.PublishAt = timeutil::DateUTC(2023, 3, 1);
  return p;
}

models::Quiz StoredQuiz() {
  models::Quiz q;
  q.ID = std::string(kQuizID);
  q.ProgramID = std::string(kProgramID);
  q.Sequence = 1;
  q.QuizType = "choice";
  q.Question = "1 + 1?";
  // Both are JSON texts: an array of strings and the bare number 2, the right answer to the
  // question.
  q.Choice.text = R"(["1","2","3"])";
  q.Answer.text = "2";
  return q;
}

models::User StoredUser() {
  models::User u;
  u.ID = std::string(kUserID);
  u.Username = "fuzzer";
  u.Name = "Fuzz";
  u.Score = 7;
  return u;
}

// Stateless stand-ins for the database-backed services: one known record per
// resource, writes echo what they were given.
class programService final : public services::ProgramService {
 public:
  // The argument comes straight back, so the answer shows what the controller made of the request
  // body.
  core::Result<models::Program> Create(models::Program p) override { return p; }
  core::Result<void> Delete(const std::string&) override { return {}; }
  core::Result<models::Program> Find(const std::string& id) override {
    if (id != kProgramID) return std::unexpected(NotFound());
    return StoredProgram();
  }
  // Filters and page bounds are ignored: any page holds the same single record, and Total answers
  // 1 to match.
  core::Result<std::vector<models::Program>> List(const std::string&, const std::string&, int64_t,
                                                  int64_t) override {
    return std::vector{StoredProgram()};
  }
  core::Result<void> ListEach(const std::string&, const std::string&, int64_t, int64_t,
                              const repositories::RecordSink<models::Program>& each) override {
    // The sink's own result is passed on, so a failure while writing the record reaches the caller
    // of ListEach.
    return each(StoredProgram());
  }
  core::Result<int64_t> Total(const std::string&, const std::string&) override { return 1; }
  core::Result<models::Program> Update(models::Program p) override { return p; }
};

class quizService final : public services::QuizService {
 public:
  core::Result<models::Quiz> Create(models::Quiz q) override { return q; }
  core::Result<void> Delete(const std::string&) override { return {}; }
  core::Result<models::Quiz> Find(const std::string& id) override {
    if (id != kQuizID) return std::unexpected(NotFound());
    return StoredQuiz();
  }
  core::Result<std::vector<models::Quiz>> List(const std::string&, int64_t, int64_t) override {
    // Two records make the list output separate its elements; Total answers 2 to match.
    return std::vector{StoredQuiz(), StoredQuiz()};
  }
  core::Result<int64_t> Total(const std::string&) override { return 2; }
  core::Result<models::Quiz> Update(models::Quiz q) override { return q; }
};

class userService final : public services::UserService {
 public:
  core::Result<models::User> Create(models::User u) override { return u; }
  core::Result<models::User> Find(const std::string& id) override {
    if (id != kUserID) return std::unexpected(NotFound());
    return StoredUser();
  }
  // Finds nobody by name, not even the stored "fuzzer".
  core::Result<models::User> FindByUsername(const std::string&) override {
    return std::unexpected(NotFound());
  }
  core::Result<std::vector<models::User>> List(const std::string&, int64_t, int64_t) override {
    return std::vector{StoredUser()};
  }
  core::Result<void> ListEach(const std::string&, int64_t, int64_t,
                              const repositories::RecordSink<models::User>& each) override {
    return each(StoredUser());
  }
  core::Result<int64_t> Total(const std::string&) override { return 1; }
};

// Every login and registration is refused, so the token service behind the
// auth controller is never reached; the body binding in front of it is.
class authService final : public services::AuthService {
 public:
  core::Result<models::User> Register(const models::RegisterRequest&, std::string_view) override {
    return core::Fail("fail to create user");
  }
  core::Result<models::User> Login(const models::LoginRequest&, std::string_view) override {
    return core::Fail("invalid user or password");
  }
};

// May run only once per process, because a second RegisterSwagger is fatal; the static in Engine()
// keeps to that.
std::unique_ptr<web::Engine> Build() {
  docs::RegisterSwagger();

  auto engine = std::make_unique<web::Engine>();
  engine->Use(web::Logger());
  engine->Use(web::Recovery());
  engine->Use(web::Cors(routers::CorsPolicy()));

  // The null token service holds only while authService refuses both calls: after a success the
  // controller would call Create through it.
  auto auth = controllers::NewAuthController(std::make_shared<authService>(), nullptr, {});
  web::RouterGroup auth_group = engine->Group("/auth");
  // Each handler captures the shared pointer by value, which keeps the controller alive as long as
  // its route.
  auth_group.POST("/login", {[auth](web::Context& c) { auth->Login(c); }});
  auth_group.POST("/register", {[auth](web::Context& c) { auth->Register(c); }});

  using routers::Guarded;
  // Every route under /user, /program and /quiz is guarded with this key; /auth and /swagger stay
  // open.
  const std::string key(kSigningKey);
  auto user = controllers::NewUserController(std::make_shared<userService>());
  web::RouterGroup user_group = engine->Group("/user");
  user_group.GET("", Guarded(key, user, &controllers::UserController::List));
  user_group.GET("/:id", Guarded(key, user, &controllers::UserController::Find));

  using P = controllers::ProgramController;
  auto program = controllers::NewProgramController(std::make_shared<programService>());
  web::RouterGroup program_group = engine->Group("/program");
  program_group.GET("", Guarded(key, program, &P::List));
  program_group.GET("/:id", Guarded(key, program, &P::Find));
  program_group.POST("", Guarded(key, program, &P::Create));
  program_group.PUT("/:id", Guarded(key, program, &P::Update));

  using Q = controllers::QuizController;
  auto quiz = controllers::NewQuizController(std::make_shared<quizService>());
  web::RouterGroup quiz_group = engine->Group("/quiz");
  quiz_group.GET("", Guarded(key, quiz, &Q::List));
  quiz_group.GET("/:id", Guarded(key, quiz, &Q::Find));
  quiz_group.POST("", Guarded(key, quiz, &Q::Create));
  quiz_group.PUT("/:id", Guarded(key, quiz, &Q::Update));

  engine->GET("/swagger/*any", {swagger::WrapHandler()});
  return engine;
}

// Takes the first line off `text` and returns it without its line end: "GET /\r\nHost: x" returns
// "GET /" and leaves "Host: x". Without a line feed the whole rest is the line and `text` ends up
// empty, so a loop over it terminates. At most one carriage return is dropped.
std::string_view CutLine(std::string_view& text) {
  size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

// The function-local static is initialized once, even when several threads make the first call
// together.
const web::Engine& Engine() {
  static const std::unique_ptr<web::Engine> engine = Build();
  return *engine;
}

bool RequestFromText(std::string_view text, web::Request& request) {
  std::string_view start = CutLine(text);
  // Only the first space splits: "GET /a b" has the target "/a b". Without a space the whole line
  // is the method and the target is "/".
  size_t space = start.find(' ');
  request.method.assign(start.substr(0, space));
  std::string_view target = space == std::string_view::npos ? "/" : start.substr(space + 1);
  const bool valid_target = request.SetTarget(target);
  while (!text.empty()) {
    std::string_view line = CutLine(text);
    // The blank line is already cut off here, so `text` holds exactly the body, line feeds
    // included; without a blank line the body is empty.
    if (line.empty()) break;
    size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    // A line without a colon becomes a header with an empty value. Only leading spaces are
    // dropped, so "A:  b " gives the value "b ".
    std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.Add(name, value);
  }
  request.body.assign(text);
  // Read back from the parsed headers, so it has to follow the loop.
  request.host.assign(request.headers.Get("Host"));
  request.remote_addr = "127.0.0.1";
  return valid_target;
}

}  // namespace fuzzapp
