-- Matrix multiplication over 2-D arrays of integers, then the sum of the product's elements
-- weighted by their column.
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(200, function(n)
  local a, b, c = {}, {}, {}
  for i = 0, n - 1 do
    a[i], b[i], c[i] = {}, {}, {}
    for j = 0, n - 1 do
      a[i][j] = (i * n + j) % 7
      b[i][j] = (i + 2 * j) % 5
      c[i][j] = 0
    end
  end
  for i = 0, n - 1 do
    for j = 0, n - 1 do
      local sum = 0
      for k = 0, n - 1 do sum = sum + a[i][k] * b[k][j] end
      c[i][j] = sum
    end
  end
  local total = 0
  for i = 0, n - 1 do
    for j = 0, n - 1 do total = total + c[i][j] * (j + 1) end
  end
  return total
end)
