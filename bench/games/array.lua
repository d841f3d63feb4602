-- An array filled with its indices, then summed.
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(3000000, function(n)
  local a = {}
  for i = 0, n - 1 do a[i + 1] = i end
  local sum = 0
  for i = 0, n - 1 do sum = sum + a[i + 1] end
  return sum
end)
