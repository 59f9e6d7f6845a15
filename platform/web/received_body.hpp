#pragma once
// A request body read into a string that grows with what arrives (to the
// declared length at most) instead of reserving the whole declared length up
// front: a client that announces 8 MiB and sends little holds little.
#include <algorithm>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <string>

namespace web {

struct ReceivedBody {
  using value_type = std::string;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) {
      if (length && *length > body_.max_size()) {
        ec = boost::beast::http::error::buffer_overflow;
        return;
      }
      if (length) declared_ = static_cast<size_t>(*length);
      ec = {};
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      const size_t extra = boost::asio::buffer_size(buffers);
      const size_t size = body_.size();
      if (extra > body_.max_size() - size) {
        ec = boost::beast::http::error::buffer_overflow;
        return 0;
      }
      const size_t needed = size + extra;
      if (needed > body_.capacity()) {
        size_t grown = std::max({needed, 2 * body_.capacity(), size_t{4096}});
        if (declared_ >= needed) grown = std::min(grown, declared_);
        body_.reserve(grown);
      }
      for (auto b : boost::beast::buffers_range_ref(buffers))
        body_.append(static_cast<const char*>(b.data()), b.size());
      ec = {};
      return extra;
    }

    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
    size_t declared_ = 0;  // the Content-Length, 0 when chunked
  };
};

}  // namespace web
