# The five products of the family: one line each.
#                     name      index  code  routine source (engine/)
vesperine_add_product(morvath   0      Mrvh  Persistence)
vesperine_add_product(quillon   1      Qlln  MemoryDegradation)
vesperine_add_product(ostrel    2      Ostl  Displacement)
vesperine_add_product(tessiel   3      Tssl  Attraction)
vesperine_add_product(brimvale  4      Brmv  InverseAmbience)
