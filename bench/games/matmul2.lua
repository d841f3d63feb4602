-- Matrix product of two n x n matrices held as tables of rows; the result is a checksum of the
-- product's elements.
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(240, function(n)
  local a, b, c = {}, {}, {}
  for i = 0, n - 1 do
    a[i], b[i], c[i] = {}, {}, {}
    for j = 0, n - 1 do
      a[i][j] = (i * 7 + j * 3) % 11 - 5
      b[i][j] = (i * 2 + j * 5) % 13 - 6
    end
  end
  for i = 0, n - 1 do
    for j = 0, n - 1 do
      local s = 0
      for k = 0, n - 1 do s = s + a[i][k] * b[k][j] end
      c[i][j] = s
    end
  end
  local check = 0
  for i = 0, n - 1 do
    for j = 0, n - 1 do check = (check * 31 + c[i][j] + 1000000) % 1000000007 end
  end
  return check
end)
