/*
 * Declares the handlers as an abstract class with a factory that returns it by shared pointer, so
 * route set-up depends on neither the implementing class nor its includes.
 */
#pragma once
// HTTP handlers of the program catalogue.
#include <memory>

#include "internal/services/program.hpp"
#include "platform/web/context.hpp"

namespace controllers {

class ProgramController {
 public:
  virtual ~ProgramController() = default;
  virtual void Create(web::Context& c) = 0;
  virtual void Find(web::Context& c) = 0;
  virtual void List(web::Context& c) = 0;
  virtual void Update(web::Context& c) = 0;
};

std::shared_ptr<ProgramController> NewProgramController(
    std::shared_ptr<services::ProgramService> service);

}  // namespace controllers
