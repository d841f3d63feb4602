-- Matrix norm by power iteration: ten rounds of u = AtA v, v = AtA u over an infinite matrix's n x n corner;
-- returns the norm's first nine decimals as a whole number.
local function A(i, j)
  local ij = i + j
  return 1.0 / (ij * (ij + 1) / 2 + i + 1)
end
local function Av(n, x)
  local y = {}
  for i = 0, n - 1 do
    local a = 0.0
    for j = 0, n - 1 do a = a + A(i, j) * x[j] end
    y[i] = a
  end
  return y
end
local function Atv(n, x)
  local y = {}
  for i = 0, n - 1 do
    local a = 0.0
    for j = 0, n - 1 do a = a + A(j, i) * x[j] end
    y[i] = a
  end
  return y
end
local function AtAv(n, x) return Atv(n, Av(n, x)) end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(250, function(n)
  local u, v = {}, nil
  for i = 0, n - 1 do u[i] = 1.0 end
  for _ = 1, 10 do
    v = AtAv(n, u)
    u = AtAv(n, v)
  end
  local vBv, vv = 0.0, 0.0
  for i = 0, n - 1 do
    vBv = vBv + u[i] * v[i]
    vv = vv + v[i] * v[i]
  end
  return math.floor(math.sqrt(vBv / vv) * 1e9)
end)
