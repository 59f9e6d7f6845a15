#pragma once
// How the repositories of the paged lists (users, programs) read their totals
// and the pages after the first.
namespace repositories {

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
