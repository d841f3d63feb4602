; N-body: five bodies (structs with position, velocity and mass) advanced by pairwise
; gravity; the system's energy after n steps, scaled to a whole number.
== qel_Script_Body args=7 constructor
    push.v arg #0
    pop.v.v self $x$
    push.v arg #1
    pop.v.v self $y$
    push.v arg #2
    pop.v.v self $z$
    push.v arg #3
    push.d 365.24
    mul.d.v
    pop.v.v self $vx$
    push.v arg #4
    push.d 365.24
    mul.d.v
    pop.v.v self $vy$
    push.v arg #5
    push.d 365.24
    mul.d.v
    pop.v.v self $vz$
    push.v arg #6
    push.d 39.47841760435743
    mul.d.v
    pop.v.v self $mass$
    exit.i

== qel_Script_advance args=3
    push.v arg #0
    pop.v.v local $bodies$
    push.v arg #1
    pop.v.v local $nb$
    push.v arg #2
    pop.v.v local $dt$
    push.i.e 0
    pop.v.i local $i$
for_0:
    push.l.v $i$
    push.l.v $nb$
    set.v.v lt
    bf done_1
    push.l.v $i$
    conv.v.i
    push.v local $bodies$ []
    pop.v.v local $b$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $j$
for_2:
    push.l.v $j$
    push.l.v $nb$
    set.v.v lt
    bf done_3
    push.l.v $j$
    conv.v.i
    push.v local $bodies$ []
    pop.v.v local $o$
    push.l.v $b$
    push.v holder $x$
    push.l.v $o$
    push.v holder $x$
    sub.v.v
    pop.v.v local $dx$
    push.l.v $b$
    push.v holder $y$
    push.l.v $o$
    push.v holder $y$
    sub.v.v
    pop.v.v local $dy$
    push.l.v $b$
    push.v holder $z$
    push.l.v $o$
    push.v holder $z$
    sub.v.v
    pop.v.v local $dz$
    push.l.v $dx$
    push.l.v $dx$
    mul.v.v
    push.l.v $dy$
    push.l.v $dy$
    mul.v.v
    add.v.v
    push.l.v $dz$
    push.l.v $dz$
    mul.v.v
    add.v.v
    pop.v.v local $d2$
    push.l.v $dt$
    push.l.v $d2$
    push.l.v $d2$
    call.i sqrt 1
    mul.v.v
    div.v.v
    pop.v.v local $mag$
    push.l.v $b$
    push.v holder $vx$
    push.l.v $dx$
    push.l.v $o$
    push.v holder $mass$
    mul.v.v
    push.l.v $mag$
    mul.v.v
    sub.v.v
    push.l.v $b$
    pop.v.v holder $vx$
    push.l.v $b$
    push.v holder $vy$
    push.l.v $dy$
    push.l.v $o$
    push.v holder $mass$
    mul.v.v
    push.l.v $mag$
    mul.v.v
    sub.v.v
    push.l.v $b$
    pop.v.v holder $vy$
    push.l.v $b$
    push.v holder $vz$
    push.l.v $dz$
    push.l.v $o$
    push.v holder $mass$
    mul.v.v
    push.l.v $mag$
    mul.v.v
    sub.v.v
    push.l.v $b$
    pop.v.v holder $vz$
    push.l.v $o$
    push.v holder $vx$
    push.l.v $dx$
    push.l.v $b$
    push.v holder $mass$
    mul.v.v
    push.l.v $mag$
    mul.v.v
    add.v.v
    push.l.v $o$
    pop.v.v holder $vx$
    push.l.v $o$
    push.v holder $vy$
    push.l.v $dy$
    push.l.v $b$
    push.v holder $mass$
    mul.v.v
    push.l.v $mag$
    mul.v.v
    add.v.v
    push.l.v $o$
    pop.v.v holder $vy$
    push.l.v $o$
    push.v holder $vz$
    push.l.v $dz$
    push.l.v $b$
    push.v holder $mass$
    mul.v.v
    push.l.v $mag$
    mul.v.v
    add.v.v
    push.l.v $o$
    pop.v.v holder $vz$
    push.l.v $j$
    push.i.e 1
    add.i.v
    pop.v.v local $j$
    b for_2
done_3:
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b for_0
done_1:
    push.i.e 0
    pop.v.i local $i$
for_4:
    push.l.v $i$
    push.l.v $nb$
    set.v.v lt
    bf done_5
    push.l.v $i$
    conv.v.i
    push.v local $bodies$ []
    pop.v.v local $b$
    push.l.v $b$
    push.v holder $x$
    push.l.v $dt$
    push.l.v $b$
    push.v holder $vx$
    mul.v.v
    add.v.v
    push.l.v $b$
    pop.v.v holder $x$
    push.l.v $b$
    push.v holder $y$
    push.l.v $dt$
    push.l.v $b$
    push.v holder $vy$
    mul.v.v
    add.v.v
    push.l.v $b$
    pop.v.v holder $y$
    push.l.v $b$
    push.v holder $z$
    push.l.v $dt$
    push.l.v $b$
    push.v holder $vz$
    mul.v.v
    add.v.v
    push.l.v $b$
    pop.v.v holder $z$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b for_4
done_5:
    exit.i

== qel_Script_energy args=2
    push.v arg #0
    pop.v.v local $bodies$
    push.v arg #1
    pop.v.v local $nb$
    push.i.e 0
    pop.v.i local $e$
    push.i.e 0
    pop.v.i local $i$
for_6:
    push.l.v $i$
    push.l.v $nb$
    set.v.v lt
    bf done_7
    push.l.v $i$
    conv.v.i
    push.v local $bodies$ []
    pop.v.v local $b$
    push.l.v $e$
    push.d 0.5
    push.l.v $b$
    push.v holder $mass$
    mul.v.d
    push.l.v $b$
    push.v holder $vx$
    push.l.v $b$
    push.v holder $vx$
    mul.v.v
    push.l.v $b$
    push.v holder $vy$
    push.l.v $b$
    push.v holder $vy$
    mul.v.v
    add.v.v
    push.l.v $b$
    push.v holder $vz$
    push.l.v $b$
    push.v holder $vz$
    mul.v.v
    add.v.v
    mul.v.v
    add.v.v
    pop.v.v local $e$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $j$
for_8:
    push.l.v $j$
    push.l.v $nb$
    set.v.v lt
    bf done_9
    push.l.v $j$
    conv.v.i
    push.v local $bodies$ []
    pop.v.v local $o$
    push.l.v $b$
    push.v holder $x$
    push.l.v $o$
    push.v holder $x$
    sub.v.v
    pop.v.v local $dx$
    push.l.v $b$
    push.v holder $y$
    push.l.v $o$
    push.v holder $y$
    sub.v.v
    pop.v.v local $dy$
    push.l.v $b$
    push.v holder $z$
    push.l.v $o$
    push.v holder $z$
    sub.v.v
    pop.v.v local $dz$
    push.l.v $e$
    push.l.v $b$
    push.v holder $mass$
    push.l.v $o$
    push.v holder $mass$
    mul.v.v
    push.l.v $dx$
    push.l.v $dx$
    mul.v.v
    push.l.v $dy$
    push.l.v $dy$
    mul.v.v
    add.v.v
    push.l.v $dz$
    push.l.v $dz$
    mul.v.v
    add.v.v
    call.i sqrt 1
    div.v.v
    sub.v.v
    pop.v.v local $e$
    push.l.v $j$
    push.i.e 1
    add.i.v
    pop.v.v local $j$
    b for_8
done_9:
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b for_6
done_7:
    push.l.v $e$
    ret.v

== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    push.d 1.0
    conv.d.v
    push.d 0.0
    conv.d.v
    push.d 0.0
    conv.d.v
    push.d 0.0
    conv.d.v
    push.d 0.0
    conv.d.v
    push.d 0.0
    conv.d.v
    push.d 0.0
    conv.d.v
    pushref fn:qel_Script_Body
    call.i @@NewQELObject@@ 8
    push.i.e 0
    pop.v.v local $bodies$ []
    push.d 0.0009547919384243266
    conv.d.v
    push.d -6.90460016972063e-05
    conv.d.v
    push.d 0.007699011184197404
    conv.d.v
    push.d 0.001660076642744037
    conv.d.v
    push.d -0.10362204447112311
    conv.d.v
    push.d -1.1603200440274284
    conv.d.v
    push.d 4.841431442464721
    conv.d.v
    pushref fn:qel_Script_Body
    call.i @@NewQELObject@@ 8
    push.i.e 1
    pop.v.v local $bodies$ []
    push.d 0.0002858859806661308
    conv.d.v
    push.d 2.3041729757376393e-05
    conv.d.v
    push.d 0.004998528012349172
    conv.d.v
    push.d -0.002767425107268624
    conv.d.v
    push.d -0.4035234171143214
    conv.d.v
    push.d 4.124798564124305
    conv.d.v
    push.d 8.34336671824458
    conv.d.v
    pushref fn:qel_Script_Body
    call.i @@NewQELObject@@ 8
    push.i.e 2
    pop.v.v local $bodies$ []
    push.d 4.366244043351563e-05
    conv.d.v
    push.d -2.9658956854023756e-05
    conv.d.v
    push.d 0.0023784717395948095
    conv.d.v
    push.d 0.002964601375647616
    conv.d.v
    push.d -0.22330757889265573
    conv.d.v
    push.d -15.111151401698631
    conv.d.v
    push.d 12.894369562139131
    conv.d.v
    pushref fn:qel_Script_Body
    call.i @@NewQELObject@@ 8
    push.i.e 3
    pop.v.v local $bodies$ []
    push.d 5.1513890204661145e-05
    conv.d.v
    push.d -9.515922545197159e-05
    conv.d.v
    push.d 0.001628241700382423
    conv.d.v
    push.d 0.0026806777249038932
    conv.d.v
    push.d 0.17925877295037118
    conv.d.v
    push.d -25.919314609987964
    conv.d.v
    push.d 15.379697114850917
    conv.d.v
    pushref fn:qel_Script_Body
    call.i @@NewQELObject@@ 8
    push.i.e 4
    pop.v.v local $bodies$ []
    push.i.e 0
    pop.v.i local $s$
for_10:
    push.l.v $s$
    push.l.v $n$
    set.v.v lt
    bf done_11
    push.d 0.01
    conv.d.v
    push.i.e 5
    conv.i.v
    push.l.v $bodies$
    call.i qel_Script_advance 3
    popz.v
    push.l.v $s$
    push.i.e 1
    add.i.v
    pop.v.v local $s$
    b for_10
done_11:
    push.i.e 5
    conv.i.v
    push.l.v $bodies$
    call.i qel_Script_energy 2
    push.d 1000000000.0
    mul.d.v
    call.i floor 1
    ret.v
