// The sanitizer build switches task stacks with ucontext, the variant that
// tells AddressSanitizer about each switch. The packaged Boost.Context library
// is built for the assembly variant, so the one definition that the ucontext
// variant needs from it, the per-thread record of the running context, is here.
#if defined(BOOST_USE_UCONTEXT)
#include <boost/context/fiber.hpp>

namespace boost::context::detail {

fiber_activation_record*& fiber_activation_record::current() noexcept {
  thread_local fiber_activation_record thread_context;  // the thread's own stack
  thread_local fiber_activation_record* running = &thread_context;
  return running;
}

}  // namespace boost::context::detail
#endif
