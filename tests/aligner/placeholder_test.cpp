// Placeholder until the aligner's tests land; removed by then.
