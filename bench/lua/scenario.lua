-- One wrk scenario. Environment:
--   METHOD, PATHS_FILE (one target per line, rotated) or TARGET, BODY, TOKEN, EXPECT (status)
local method = os.getenv("METHOD") or "GET"
local body = os.getenv("BODY")
local token = os.getenv("TOKEN")
local expected = tonumber(os.getenv("EXPECT") or "200")
local targets = {}
local paths_file = os.getenv("PATHS_FILE")
if paths_file then
  for line in io.lines(paths_file) do table.insert(targets, line) end
else
  table.insert(targets, os.getenv("TARGET") or "/")
end

local threads = {}
function setup(thread)
  thread:set("offset", #threads * 7919)
  table.insert(threads, thread)
end

function init(args)
  unexpected = 0
  counter = offset or 0
  headers = { ["Content-Type"] = "application/json" }
  if token and token ~= "" then headers["Authorization"] = "Bearer " .. token end
end

function request()
  counter = counter + 1
  local target = targets[(counter % #targets) + 1]
  return wrk.format(method, target, headers, body)
end

function response(status, hdrs, b)
  if status ~= expected then unexpected = unexpected + 1 end
end

function done(summary, latency, requests)
  local total = 0
  for _, t in ipairs(threads) do total = total + t:get("unexpected") end
  io.write(string.format("RESULT rps=%.1f p50_us=%d p99_us=%d unexpected=%d errors=%d requests=%d\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(50), latency:percentile(99),
    total, summary.errors.connect + summary.errors.read + summary.errors.write +
    summary.errors.timeout, summary.requests))
end
