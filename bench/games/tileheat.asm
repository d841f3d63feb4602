; Grids held in instance variables, read and written in the layouts of nested array access:
; a read pushes the grid, takes the row with pushaf and the tile with pushaf again; a write
; pushes the grid, prepares the row with pushac and stores with popaf.
; Heat spreads over a 40 x 40 tile map with walls; each step a source heats one tile, every
; inner tile takes the weighted mean of its neighbours into the second grid, and the two grids
; are swapped through a local. Returns a checksum of the final heat.
;   function main(n) {
;       cols = 40; rows = 40; heat = []; cool = []; wall = [];
;       for (var i = 0; i < cols; i++)
;           for (var j = 0; j < rows; j++) {
;               heat[i][j] = 0; cool[i][j] = 0;
;               wall[i][j] = (i * 7 + j * 13) % 11 == 0;
;           }
;       for (var s = 0; s < n; s++) {
;           heat[(s * 5) % cols][(s * 3) % rows] = 1000;
;           for (var i = 1; i < cols - 1; i++)
;               for (var j = 1; j < rows - 1; j++) {
;                   if (wall[i][j]) cool[i][j] = 0;
;                   else cool[i][j] = (heat[i - 1][j] + heat[i + 1][j] + heat[i][j - 1]
;                                      + heat[i][j + 1] + heat[i][j] * 4) div 8;
;               }
;           var t = heat; heat = cool; cool = t;
;       }
;       var check = 0;
;       for (var i = 0; i < cols; i++)
;           for (var j = 0; j < rows; j++) check = (check * 31 + heat[i][j]) % 1000003;
;       return check;
;   }
== qel_Script_main args=1
    push.i.e 40
    conv.i.v
    pop.v.v self $cols$
    push.i.e 40
    conv.i.v
    pop.v.v self $rows$
    call.i @@NewQELArray@@ 0
    pop.v.v self $heat$
    call.i @@NewQELArray@@ 0
    pop.v.v self $cool$
    call.i @@NewQELArray@@ 0
    pop.v.v self $wall$
    push.i.e 0
    pop.v.i local $i$
init_i:
    push.l.v $i$
    push.v self $cols$
    set.v.v lt
    bf init_i_done
    push.i.e 0
    pop.v.i local $j$
init_j:
    push.l.v $j$
    push.v self $rows$
    set.v.v lt
    bf init_j_done
    push.i.e 0
    conv.i.v
    push.v self $heat$
    push.l.v $i$
    conv.v.i
    pushac
    push.l.v $j$
    conv.v.i
    popaf
    push.i.e 0
    conv.i.v
    push.v self $cool$
    push.l.v $i$
    conv.v.i
    pushac
    push.l.v $j$
    conv.v.i
    popaf
    push.l.v $i$
    push.i.e 7
    mul.i.v
    push.l.v $j$
    push.i.e 13
    mul.i.v
    add.v.v
    push.i.e 11
    mod.i.v
    push.i.e 0
    set.i.v eq
    conv.b.v
    push.v self $wall$
    push.l.v $i$
    conv.v.i
    pushac
    push.l.v $j$
    conv.v.i
    popaf
    push.l.v $j$
    push.i.e 1
    add.i.v
    pop.v.v local $j$
    b init_j
init_j_done:
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b init_i
init_i_done:
    push.i.e 0
    pop.v.i local $s$
steps:
    push.l.v $s$
    push.v bargs $argument0$
    set.v.v lt
    bf steps_done
    push.i 1000
    conv.i.v
    push.v self $heat$
    push.l.v $s$
    push.i.e 5
    mul.i.v
    push.v self $cols$
    mod.v.v
    conv.v.i
    pushac
    push.l.v $s$
    push.i.e 3
    mul.i.v
    push.v self $rows$
    mod.v.v
    conv.v.i
    popaf
    push.i.e 1
    pop.v.i local $i$
row:
    push.l.v $i$
    push.v self $cols$
    push.i.e 1
    sub.i.v
    set.v.v lt
    bf row_done
    push.i.e 1
    pop.v.i local $j$
col:
    push.l.v $j$
    push.v self $rows$
    push.i.e 1
    sub.i.v
    set.v.v lt
    bf col_done
    push.v self $wall$
    push.l.v $i$
    conv.v.i
    pushaf
    push.l.v $j$
    conv.v.i
    pushaf
    conv.v.b
    bf open
    push.i.e 0
    conv.i.v
    push.v self $cool$
    push.l.v $i$
    conv.v.i
    pushac
    push.l.v $j$
    conv.v.i
    popaf
    b cell_done
open:
    push.v self $heat$
    push.l.v $i$
    push.i.e 1
    sub.i.v
    conv.v.i
    pushaf
    push.l.v $j$
    conv.v.i
    pushaf
    push.v self $heat$
    push.l.v $i$
    push.i.e 1
    add.i.v
    conv.v.i
    pushaf
    push.l.v $j$
    conv.v.i
    pushaf
    add.v.v
    push.v self $heat$
    push.l.v $i$
    conv.v.i
    pushaf
    push.l.v $j$
    push.i.e 1
    sub.i.v
    conv.v.i
    pushaf
    add.v.v
    push.v self $heat$
    push.l.v $i$
    conv.v.i
    pushaf
    push.l.v $j$
    push.i.e 1
    add.i.v
    conv.v.i
    pushaf
    add.v.v
    push.v self $heat$
    push.l.v $i$
    conv.v.i
    pushaf
    push.l.v $j$
    conv.v.i
    pushaf
    push.i.e 4
    mul.i.v
    add.v.v
    push.i.e 8
    rem.i.v
    push.v self $cool$
    push.l.v $i$
    conv.v.i
    pushac
    push.l.v $j$
    conv.v.i
    popaf
cell_done:
    push.l.v $j$
    push.i.e 1
    add.i.v
    pop.v.v local $j$
    b col
col_done:
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b row
row_done:
    push.v self $heat$
    pop.v.v local $t$
    push.v self $cool$
    pop.v.v self $heat$
    push.l.v $t$
    pop.v.v self $cool$
    push.l.v $s$
    push.i.e 1
    add.i.v
    pop.v.v local $s$
    b steps
steps_done:
    push.i.e 0
    pop.v.i local $check$
    push.i.e 0
    pop.v.i local $i$
sum_i:
    push.l.v $i$
    push.v self $cols$
    set.v.v lt
    bf sum_i_done
    push.i.e 0
    pop.v.i local $j$
sum_j:
    push.l.v $j$
    push.v self $rows$
    set.v.v lt
    bf sum_j_done
    push.l.v $check$
    push.i.e 31
    mul.i.v
    push.v self $heat$
    push.l.v $i$
    conv.v.i
    pushaf
    push.l.v $j$
    conv.v.i
    pushaf
    add.v.v
    push.i 1000003
    mod.i.v
    pop.v.v local $check$
    push.l.v $j$
    push.i.e 1
    add.i.v
    pop.v.v local $j$
    b sum_j
sum_j_done:
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b sum_i
sum_i_done:
    push.l.v $check$
    ret.v
