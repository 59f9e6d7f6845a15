#pragma once
// How the repositories of the paged lists (users, programs) read their totals
// and the pages after the first, and how a page is handed over record by record.
#include <functional>

#include "platform/core/error.hpp"

namespace repositories {

// Takes the records of a page one at a time, as their rows arrive; a failure
// ends the read and is returned by it.
template <class Record>
using RecordSink = std::function<core::Result<void>(Record)>;

enum class ListReading {
  // Totals by count(*) and every page by LIMIT and OFFSET on the table itself.
  kCounting,
  // LIST_SCALE: an unfiltered total is the sum of the table's rows in
  // `row_count` (kept by triggers, see database::MigrateRowCounts); an
  // unfiltered page after the first starts at a row seen before at its
  // position when the order has not changed since (detail::NewestPages), else
  // skips its offset on the created_at index alone. Filtered lists count and
  // page as kCounting does.
  kScaled,
};

}  // namespace repositories
