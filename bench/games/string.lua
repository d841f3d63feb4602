-- A string built by appending a short string in a loop, then its length.
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(25000, function(n)
  local s = ""
  for _ = 1, n do s = s .. "ab" end
  return #s
end)
