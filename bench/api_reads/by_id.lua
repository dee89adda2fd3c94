-- wrk script: reads of records by id. Every thread walks the id list from a
-- starting point of its own; the list comes from the file named by the
-- environment variable RECORD_IDS (one id per line).
local threads = 0

function setup(thread)
  thread:set("id", threads)
  threads = threads + 1
end

local ids = {}
local counter = 0

function init(args)
  for line in io.lines(os.getenv("RECORD_IDS")) do
    if #line > 0 then ids[#ids + 1] = line end
  end
  counter = (id * 7919) % #ids
end

function request()
  counter = counter % #ids + 1
  return wrk.format("GET", "/data/posts/" .. ids[counter])
end
