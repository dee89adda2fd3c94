-- wrk script: a mixed read load. Every thread walks the request list from a
-- starting point of its own. The list comes from the file named by the
-- environment variable MIXED_PATHS (one path per line), the token from QV_TOKEN.
local threads = 0

function setup(thread)
  thread:set("id", threads)
  threads = threads + 1
end

local paths = {}
local token = os.getenv("QV_TOKEN")
local counter = 0

function init(args)
  for line in io.lines(os.getenv("MIXED_PATHS")) do
    if #line > 0 then paths[#paths + 1] = line end
  end
  counter = (id * 7919) % #paths
end

function request()
  counter = counter % #paths + 1
  -- As the page's browser asks: coded answers taken.
  return wrk.format("GET", paths[counter], { ["x-quorvane-token"] = token, ["accept-encoding"] = "gzip" })
end
