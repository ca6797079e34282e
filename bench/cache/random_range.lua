-- wrk script: GET of a random 64 KiB range of one file.
-- BENCH_PATH is the request path, BENCH_SIZE the file's size in bytes.
local path = os.getenv("BENCH_PATH")
local blocks = math.floor(tonumber(os.getenv("BENCH_SIZE")) / 65536)

function setup(thread)
  thread:set("id", math.random(1, 1000000))
end

function init(args)
  math.randomseed(os.time() + id)
end

request = function()
  local first = math.random(0, blocks - 1) * 65536
  return wrk.format("GET", path, { ["Range"] = "bytes=" .. first .. "-" .. (first + 65535) })
end
